#pragma once
// An independent reader of the labels' codes: zbarimg (zbar-tools) decodes pictures, and
// pdftoppm (poppler-utils) turns a PDF into one first.
#include <string>
#include <vector>

// Every code zbarimg finds in the files, as "CODE-128:001122AABBCD" or "QR-Code:...".
std::vector<std::string> DecodeCodes(const std::vector<std::string>& files);
// Rasterises the first page of a PDF at `dpi` into outBase.png; returns that path.
std::string RasterisePdf(const std::string& pdf, const std::string& outBase, int dpi);
// The bytes of a PDF as pdftotext reads its text.
std::string PdfText(const std::string& pdf);
