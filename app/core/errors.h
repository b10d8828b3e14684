#pragma once

#include <QString>
#include <exception>
#include <string>
#include <utility>

namespace tarnwick {

/// A failure the app may show to the user. Every kind has a fixed text form, which is
/// what screens display and what the log lines carry.
class AppError : public std::exception {
 public:
  explicit AppError(QString message)
      : message_(std::move(message)), what_(message_.toStdString()) {}

  const QString& message() const { return message_; }
  virtual QString textForm() const = 0;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString message_;
  std::string what_;
};

/// An ordinary failure of an operation ("Exception: ...").
class OrdinaryError : public AppError {
 public:
  using AppError::AppError;
  QString textForm() const override { return QStringLiteral("Exception: ") + message(); }
};

/// An operation called while its object is in the wrong state ("Bad state: ...").
class StateError : public AppError {
 public:
  using AppError::AppError;
  QString textForm() const override { return QStringLiteral("Bad state: ") + message(); }
};

/// A wait that ran out of time ("TimeoutException: ...").
class TimeoutError : public AppError {
 public:
  using AppError::AppError;
  QString textForm() const override { return QStringLiteral("TimeoutException: ") + message(); }
};

/// Input that is not what its reader expects ("FormatException: ..."), such as a line
/// that is not JSON or a member of the wrong JSON type.
class FormatError : public AppError {
 public:
  using AppError::AppError;
  QString textForm() const override { return QStringLiteral("FormatException: ") + message(); }
};

/// A failure reported by the system (sockets, processes, the resolver), shown in the
/// system's own wording.
class SystemError : public AppError {
 public:
  using AppError::AppError;
  QString textForm() const override { return message(); }
};

/// The text form of any failure: an AppError's own, otherwise the library's wording.
inline QString textFormOf(const std::exception& error) {
  if (const auto* appError = dynamic_cast<const AppError*>(&error)) return appError->textForm();
  return QString::fromUtf8(error.what());
}

}  // namespace tarnwick
