// The error hierarchy of the suite. Messages are UTF-8 and, where the user sees them,
// the system's own Spanish sentences.
#pragma once
#include <stdexcept>
#include <string>

namespace orva {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A value that cannot be converted or is out of its allowed set.
class ValueError : public Error { using Error::Error; };
// A name that is not known; the message is the quoted key, e.g. 'Principal'.
class KeyError : public Error { using Error::Error; };
// A block or row of the wrong kind (a list where a record was expected, ...).
class TypeError : public Error { using Error::Error; };
// A file or folder that cannot be read or written; code() is the errno of the failure
// (0 when unknown).
class IoError : public Error {
public:
    using Error::Error;
    IoError(const std::string& message, int code) : Error(message), code_(code) {}
    int code() const { return code_; }
private:
    int code_ = 0;
};

// Communication errors, told apart by kind rather than text.
class ConnectionError : public Error { using Error::Error; };
class InvalidValueError : public Error { using Error::Error; };
class PermissionError : public Error { using Error::Error; };
class NotImplementedError : public Error { using Error::Error; };
class ProtocolError : public Error { using Error::Error; };

}  // namespace orva
