#pragma once

#include <optional>
#include <string>

namespace norvale {

/// Where the GUI keeps its ownership marker: proxy_owner.json in the data directory. None when
/// there is no data directory. Only joins the path; creates nothing.
std::optional<std::string> marker_path();

}  // namespace norvale
