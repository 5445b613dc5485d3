#pragma once

#include <vector>

#include "platform/service_host.h"

namespace norvale {

/// Native builds only: every status report the service has made to the stand-in control manager
/// since its dispatcher last started, oldest first.
std::vector<ServiceStatus> stand_in_service_reports();

}  // namespace norvale
