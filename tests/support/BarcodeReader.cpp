/*
 * Builds shell commands for the decoding and PDF tools and returns what they print. Each function
 * quotes its paths with Quote and hands the command to Run, which collects standard output until
 * end of file; DecodeCodes then cuts that text at its newlines.
 */
#include "support/BarcodeReader.h"

#include <cstdio>
#include <stdexcept>

namespace {

// The shell allows no escape inside single quotes, so a quote in the name closes the quoting, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Run(const std::string& command) {
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

} // namespace

std::vector<std::string> DecodeCodes(const std::vector<std::string>& files) {
    std::string command = "zbarimg -q";
    for (const std::string& f : files)
        command += " " + Quote(f);
    const std::string out = Run(command + " 2>/dev/null");
    std::vector<std::string> codes;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        codes.push_back(out.substr(start, end - start));
    return codes;
}

std::string RasterisePdf(const std::string& pdf, const std::string& outBase, int dpi) {
    Run("pdftoppm -r " + std::to_string(dpi) + " -gray -png -singlefile " + Quote(pdf) + " " +
        Quote(outBase) + " 2>&1");
    return outBase + ".png";
}

std::string PdfText(const std::string& pdf) {
    return Run("pdftotext " + Quote(pdf) + " - 2>/dev/null");
}
