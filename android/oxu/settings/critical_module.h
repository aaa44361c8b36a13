// Processes whose exceptions are fatal to the system: their reports become
// FATAL packages (kind 11, level 0).
#ifndef OXU_CRITICAL_MODULE_H_
#define OXU_CRITICAL_MODULE_H_

#include <cstdint>

inline constexpr uint32_t kKindFatal = 11;
inline constexpr uint32_t kKindException = 12;
inline constexpr uint32_t kKindWarning = 13;

// True when module contains the name of a system-critical process.
bool oxd_is_critical_module(const char* module);

#endif  // OXU_CRITICAL_MODULE_H_
