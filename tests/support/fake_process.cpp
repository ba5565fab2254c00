/*
 * Starts a Python helper, blocks until its first line of standard output parses as a JSON object,
 * and keeps that object for the accessors. The destructor stops the helper again. The other two
 * functions extend this process's default TLS configuration and provide one shared temporary
 * folder.
 */
#include "support/fake_process.h"
#include "support/source_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <stdexcept>

namespace nalvo::test {

FakeProcess::FakeProcess(const QString& script, const QStringList& args) : process_(std::make_unique<QProcess>())
{
    process_->setWorkingDirectory(fakeServiceDir());
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // Python's -u turns off output buffering, so the ready line reaches the pipe as soon as it is
    // printed.
    QStringList full{QStringLiteral("-u"), fakeServiceDir() + "/" + script};
    full += args;
    process_->start(QStringLiteral("/usr/bin/python3"), full);
    if (!process_->waitForStarted(10000))
        throw std::runtime_error("fake process did not start: " + script.toStdString());
    QElapsedTimer t;
    t.start();
    QByteArray line;
    while (t.elapsed() < 30000) {
        if (process_->canReadLine()) {
            line = process_->readLine();
            break;
        }
        // Tested after canReadLine(), so a line already buffered is used even if the process has
        // since exited.
        if (process_->state() == QProcess::NotRunning)
            break;
        // Waits in slices of 100 ms so that the exit and the 30 s limit are noticed between them.
        process_->waitForReadyRead(100);
    }
    const auto doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        throw std::runtime_error("fake process gave no ready line: " + script.toStdString() + "\n"
                                 + QString::fromUtf8(process_->readAllStandardError()).toStdString());
    ready_ = doc.object();
}

FakeProcess::~FakeProcess()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
}

QString FakeProcess::log()
{
    // Reading drains the buffer, so a second call returns only what arrived after the first.
    return QString::fromUtf8(process_->readAllStandardError());
}

void trustTestCa(const QString& caPath)
{
    QFile f(caPath);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read test CA " + caPath.toStdString());
    auto certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    auto conf = QSslConfiguration::defaultConfiguration();
    auto cas = conf.caCertificates();
    for (const auto& c : certs)
        if (!cas.contains(c))
            cas.append(c);
    // conf is a copy, so the longer list takes effect only once it is set as the default again.
    conf.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
}

QString testCertDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

} // namespace nalvo::test
