#pragma once

#include <string_view>

namespace norvale {

/// Whether a Content-Type value names JSON: only visible ASCII and tabs, and a media type whose
/// type and subtype are "application" and "json" in any letter case, with any parameters.
bool is_json_media_type(std::string_view content_type);

}  // namespace norvale
