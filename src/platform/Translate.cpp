/*
 * Looks texts up with gettext in one fixed domain; RegisterTextDomain sets a domain's catalogue
 * folder and output encoding.
 */
#include "platform/Translate.h"

#include <libintl.h>

namespace cport {

namespace {
const char* const kDomain = "cport";
}

void RegisterTextDomain(const char* domain) {
    bindtextdomain(domain, "/usr/share/locale");
    bind_textdomain_codeset(domain, "UTF-8");
}

std::string Translate(const char* text) {
    return dgettext(kDomain, text);
}

} // namespace cport
