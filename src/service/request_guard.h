#pragma once

#include <optional>
#include <string_view>

namespace norvale {

/// Why a request is refused before any route sees it; none when it may proceed.
/// Browsers can reach a loopback port from any page they show, so a request is refused when
/// its Host names anything but this endpoint (DNS rebinding) or it carries an Origin that is
/// not a local page (cross-site requests). Native clients send no Origin and are unaffected.
std::optional<std::string_view> refuse_foreign_request(std::optional<std::string_view> host,
                                                       std::optional<std::string_view> origin,
                                                       unsigned short port);

}  // namespace norvale
