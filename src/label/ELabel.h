#pragma once
// A label that could not be made or printed, with a message a person can act on. The
// exchange's outcome never depends on it: a label is always possible again.
#include <stdexcept>

class ELabel : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
