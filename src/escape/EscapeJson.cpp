/*
 * Writes a decoder's answer to one byte as JSON, taking the details from the decoder itself, so
 * the call belongs before the next byte is fed.
 */
#include "escape/EscapeJson.h"

#include "platform/JsonText.h"
#include "platform/TextEncoding.h"

namespace cport {

std::string JsonBytes(std::string_view bytes) {
    return JsonString(Latin1Text(bytes));
}

std::string FeedResultJson(const TEscapeCodes& decoder, FeedResult result) {
    switch (result) {
    case frChar: return "{\"char\": " + std::to_string(decoder.LastChar()) + "}";
    case frCode: {
        // Collected text and parameters can hold control bytes or quotes, so they go through
        // JsonBytes.
        std::string line = "{\"code\": \"" + std::string(EscapeCodeName(decoder.LastCode())) +
                           "\", \"collected\": " + JsonBytes(decoder.Collected()) + ", \"params\": [";
        const TParamList& params = decoder.ParamList();
        for (size_t i = 0; i < params.size(); ++i) {
            if (i > 0) line += ", ";
            line += JsonBytes(params[i]);
        }
        return line + "]}";
    }
    case frPending: break;
    }
    return "";
}

} // namespace cport
