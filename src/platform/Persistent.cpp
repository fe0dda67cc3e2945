/*
 * Supplies the default Assign, which refuses the source by throwing EConvertError.
 */
#include "platform/Persistent.h"

namespace cport {

void TPersistent::Assign(const TPersistent& source) {
    throw EConvertError(std::string("Cannot assign a ") + source.ClassName() + " to a " + ClassName());
}

} // namespace cport
