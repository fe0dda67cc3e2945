#pragma once
// The label's layout: sizes in millimetres, the printer's resolution, and the texts around
// the address. Every field is a setting with a default; SetLabelSetting takes "key=value"
// as mac-station's --label-set and the window's settings give it.
//
//   +--------------------------------------------+
//   | 00:11:22:AA:BB:CD                  [QR    ] |
//   | ID 4711-0815                       [ code ] |
//   | line3                              [      ] |
//   | 2026-12-15                                  |
//   | ||| |||| | ||| Code 128 || ||| | ||||  |  | |
//   +--------------------------------------------+
#include <string>
#include <vector>

struct TLabelLayout {
    double widthMm = 50;
    double heightMm = 25;
    int dpi = 203; // 8 dots per millimetre, the common label printer
    double marginMm = 1.5;
    double addressMm = 3.0; // height of the address text
    double textMm = 2.2;    // height of the other lines
    double barHeightMm = 7.0;
    int barModuleDots = 2; // narrowest bar of the Code 128
    int qrModuleDots = 3;
    std::string font = "Liberation Sans";
    std::string separator = ":";
    std::string identityPrefix = "ID ";
    std::string serialPrefix = "SN ";
    std::string stationPrefix = "";
    std::string dateFormat = "%Y-%m-%d";

    // Millimetres to printer dots, rounded.
    int Dots(double mm) const;
};

// Sets one field from "key=value"; raises std::invalid_argument naming the key and what
// is wrong. Keys: size (WxH in mm), dpi, margin, address-height, text-height, bar-height,
// bar-module, qr-module, font, separator, id-prefix, serial-prefix, station-prefix, date-format.
void SetLabelSetting(TLabelLayout& layout, const std::string& setting);

// The settings as "key=value" lines, in the order of the key list.
std::vector<std::string> LabelSettings(const TLabelLayout& layout);
