/*
 * Formats a registry error's code with the platform's system error text.
 */
#include "platform/registry.h"

#include "platform/system_error.h"

namespace norvale {

std::string RegistryError::text() const {
  return system_error_text(code);
}

}  // namespace norvale
