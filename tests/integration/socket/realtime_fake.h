/*
 * Runs the fake realtime endpoint as a child process and steers it over a local TCP control
 * channel. The constructor starts the process, trusts its test CA and connects, so a constructed
 * object is ready for commands. Tests give the reported ports to the client under test, then
 * inject faults and read the fake's log through call(), which blocks until the answer is there.
 */
#pragma once

// The fake realtime endpoint (tests/fakeservice/realtime.py) and its control channel.

#include "support/fake_process.h"

#include <nlohmann/json.hpp>

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace nalvo::test {

using Json = nlohmann::ordered_json;

class RealtimeFakeService {
public:
    explicit RealtimeFakeService(const QString& cert = "server")
        : process_(
            std::make_unique<FakeProcess>("realtime.py", QStringList{"--certdir", testCertDir(), "--cert", cert}))
    {
        trustTestCa(process_->text("ca"));
        control_.connectToHost("127.0.0.1", quint16(process_->port("control_port")));
        if (!control_.waitForConnected(5000))
            throw std::runtime_error("control channel did not connect");
    }

    quint16 socketPort() const { return quint16(process_->port("socket_port")); }
    // Its control channel, for the REST fake to push through.
    quint16 controlPort() const { return quint16(process_->port("control_port")); }
    QString origin() const { return QString("https://127.0.0.1:%1").arg(process_->port("https_port")); }

    // One command, answered synchronously (the fake is another process).
    Json call(Json cmd)
    {
        control_.write(QByteArray::fromStdString(cmd.dump() + "\n"));
        control_.waitForBytesWritten(5000);
        // A reply is one line but may come in pieces, so reading waits for the newline. The 10 s
        // limit applies to each wait, not to the whole reply.
        while (!control_.canReadLine())
            if (!control_.waitForReadyRead(10000))
                throw std::runtime_error("control channel gave no answer to " + cmd.dump());
        auto reply = Json::parse(control_.readLine().toStdString());
        // A reply without "ok" counts as a refusal. It fails the test but is still returned.
        if (!reply.value("ok", false))
            ADD_FAILURE() << "fake refused " << cmd.dump() << ": " << reply.dump();
        return reply;
    }
    Json log() { return call({{"cmd", "state"}})["log"]; }
    QString stderrLog() { return process_->log(); }

private:
    std::unique_ptr<FakeProcess> process_;
    QTcpSocket control_;
};

} // namespace nalvo::test
