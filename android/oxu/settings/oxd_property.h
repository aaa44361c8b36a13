// System properties as the daemon's settings read them.
#ifndef OXU_OXD_PROPERTY_H_
#define OXU_OXD_PROPERTY_H_

#include <optional>
#include <string>

// The whole value (however long), or fallback when the property is unset or
// empty.
std::string oxd_property(const char* name, const char* fallback);

// The property as a decimal number; nullopt when it is unset, empty or not
// a number (a value that is not a number is never applied as one).
std::optional<int> oxd_property_int(const char* name);

// Sets the property to the number ("%d"); false when the store refuses.
bool oxd_property_set_int(const char* name, int value);

// A leading decimal number of text, as "%d" would read it; nullopt when the
// text does not start with one.
std::optional<int> oxd_leading_int(const std::string& text);

#endif  // OXU_OXD_PROPERTY_H_
