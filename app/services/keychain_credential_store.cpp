#include "services/keychain_credential_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>
#include <utility>

#include "core/errors.h"

namespace tarnwick {

namespace {

// Jobs are deleted through the event loop: the last thing a job does may be to emit.
struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename JobType>
std::unique_ptr<JobType, DeleteLater> makeJob(const QString& service, const QString& key) {
  std::unique_ptr<JobType, DeleteLater> job(new JobType(service));
  job->setAutoDelete(false);
  job->setKey(key);
  job->setInsecureFallback(false);
  return job;
}

// Runs the job to its end and tells whether it found its entry; any other failure throws.
QCoro::Task<bool> run(QKeychain::Job& job, const char* action) {
  // Started from the event loop: some back ends report failure inside start(), which
  // would come before anything listens for it.
  QMetaObject::invokeMethod(&job, &QKeychain::Job::start, Qt::QueuedConnection);
  co_await qCoro(&job, &QKeychain::Job::finished);
  if (job.error() == QKeychain::EntryNotFound) co_return false;
  if (job.error() != QKeychain::NoError) {
    throw SystemError(QString::fromLatin1(action) + QStringLiteral(": ") + job.errorString());
  }
  co_return true;
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, QString key)
    : service_(std::move(service)), key_(std::move(key)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readPassword() {
  const auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key_);
  if (!co_await run(*job, "read password from keychain")) co_return std::nullopt;
  co_return job->textData();
}

QCoro::Task<void> KeychainCredentialStore::writePassword(QString password) {
  const auto job = makeJob<QKeychain::WritePasswordJob>(service_, key_);
  job->setTextData(password);
  co_await run(*job, "write password to keychain");
}

QCoro::Task<void> KeychainCredentialStore::deletePassword() {
  const auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key_);
  co_await run(*job, "delete password from keychain");
}

}  // namespace tarnwick
