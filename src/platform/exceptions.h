// The exception classes of the platform layer. Each carries its message and
// reports its class name, which the default exception handler prints.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zembo {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string message_;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EStreamError"; }
};

class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
  using EStreamError::EStreamError;
  const char* ClassName() const override { return "EReadError"; }
};

class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
  using EStreamError::EStreamError;
  const char* ClassName() const override { return "EWriteError"; }
};

class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char* ClassName() const override { return "EFOpenError"; }
};

class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char* ClassName() const override { return "EFCreateError"; }
};

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EInvalidGraphic"; }
};

class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EInvalidGraphicOperation"; }
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EConvertError"; }
};

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EOutOfResources"; }
};

// A virtual operation that a class leaves to its descendants was called on it.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception("Abstract Error") {}
  const char* ClassName() const override { return "EAbstractError"; }
};

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ERegistryException"; }
};

// Fills a message pattern: each "%s" or "%d" takes the next argument in turn,
// "%%" is a percent sign. Arguments are already text, so a pattern can never
// read more than it is given; missing arguments leave the field empty.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace zembo
