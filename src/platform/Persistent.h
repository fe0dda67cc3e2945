#pragma once
// Base of objects that can take their values from another of the same class.
#include <stdexcept>
#include <string>

namespace cport {

// The standard assignment failure: "Cannot assign a <source class> to a <target class>".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const = 0;
    // Copies the values of `source`; a class that cannot take them raises EConvertError.
    virtual void Assign(const TPersistent& source);

protected:
    TPersistent() = default;
    TPersistent(const TPersistent&) = default;
    TPersistent& operator=(const TPersistent&) = default;
};

} // namespace cport
