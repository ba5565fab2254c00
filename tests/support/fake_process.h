#pragma once

// Starts a helper process of the test suite (the fake chat service, written in Python) and
// reads the one JSON line it prints when it is ready: its ports and file paths.

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace nalvo::test {

class FakeProcess {
public:
    // Runs /usr/bin/python3 <script> <args...> with the fake-service folder as working
    // directory and waits (up to 30 s) for its ready line. Throws std::runtime_error when
    // the process does not come up.
    FakeProcess(const QString& script, const QStringList& args = {});
    ~FakeProcess();
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    const QJsonObject& ready() const { return ready_; }
    int port(const QString& key) const { return ready_.value(key).toInt(); }
    QString text(const QString& key) const { return ready_.value(key).toString(); }
    // Everything the process wrote to standard error so far (for failure messages).
    QString log();
    qint64 pid() const { return process_->processId(); }

private:
    std::unique_ptr<QProcess> process_;
    QJsonObject ready_;
};

// Adds a test CA to the default TLS configuration of this process: the test-only seam
// through which the client trusts the fake service. Production code never calls it.
void trustTestCa(const QString& caPath);

// A fresh folder for certificates shared by every test of this executable.
QString testCertDir();

} // namespace nalvo::test
