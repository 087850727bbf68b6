// Reading key=value switches strictly: a value is a plain number and
// nothing else, a key that is not known is named with the closest known one.
#pragma once

#include <string>
#include <vector>

// The known key closest to `key` (case-insensitive edit distance), or "" when
// none is within a third of the key's length (at least 2 edits).
std::string closest_key(const std::string& key, const std::vector<std::string>& known);

// "qaud is not a known switch; did you mean quad?" (or "...; see --help").
std::string unknown_switch_message(const std::string& key, const std::vector<std::string>& known);

// The value as a number.  An empty value reads as 0; anything after the
// number throws WedgeoptError(source): "R=3cm: give a plain number in metres,
// e.g. R=0.03", where `unit` is "in metres" and `example` "0.03".
double plain_number(const char* source, const std::string& key, const std::string& value, const char* unit,
                    const char* example);
// The same for a whole number; values beyond the int range are clamped to it.
int plain_integer(const char* source, const std::string& key, const std::string& value, const char* example);
// A whole number as a double, written plainly or with an exponent (1e9): the
// caller checks its range, so that 1e9 is "out of range", not "not a whole
// number".  Throws "KEY=VALUE: give a whole number, e.g. KEY=EXAMPLE" for
// anything else.
double whole_number(const char* source, const std::string& key, const std::string& value, const char* example);

// Case-insensitive equality of a key and a name.
bool same_key(const std::string& key, const char* name);
