/*
 * Logs a failure from an unawaited task by rethrowing the stored exception, using its text form
 * when it derives from std::exception.
 */
#include "core/fire_and_forget.h"

#include <QString>

#include "core/app_log.h"
#include "core/errors.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

void reportUnhandledError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    appLog(u"[App] Unhandled error: "_s + textFormOf(failure));
  } catch (...) {
    appLog(u"[App] Unhandled error of an unknown kind"_s);
  }
}

}  // namespace tarnwick
