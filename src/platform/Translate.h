#pragma once
// Translation lookup through gettext. Without a catalogue every text stays as given.
#include <string>

namespace cport {

// Registers a text domain for the components' texts (bindtextdomain + UTF-8 output).
void RegisterTextDomain(const char* domain);
// Translates `text` in the components' domain "cport".
std::string Translate(const char* text);

} // namespace cport
