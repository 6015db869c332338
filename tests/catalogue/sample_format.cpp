// Sample code for the catalogue check's own test: a format handed to the formatting helper,
// which translates it through its parameter; the catalogue has no entry for it.
#include <string>

std::string Printf(const char* format, const std::string& value);

std::string Sample(const std::string& name) { return Printf("A format the catalogue does not have: %s", name); }
