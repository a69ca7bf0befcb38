// The control API's routes as a client drives them, without the HTTP server: any bytes as the
// JSON body of the routes that take one, or as the query of /log, against an emulator of its own.
// Beyond "no crash": every answer is JSON of the documented statuses (never a 500), an error is
// one line, and a refused change leaves the settings and the faults exactly as they were.

#include "FuzzApplication.h"
#include "FuzzSupport.h"
#include "app/ApiRoutes.h"
#include "engine/Emulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cstdint>

namespace {

TEmulator* Emulator = nullptr;
TApiRoutes* Routes = nullptr;

struct TTarget {
    const char* Method;
    const char* Path;
};

// The routes that read what a client sends.
constexpr std::array<TTarget, 5> Targets{{
    {"PATCH", "/settings"},
    {"POST", "/faults"},
    {"PUT", "/profile"},
    {"GET", "/log"},
    {"DELETE", "/faults/"},
}};

QJsonObject Snapshot() {
    return {{QStringLiteral("settings"), Emulator->Settings().ToJson()},
            {QStringLiteral("faults"), Emulator->Faults().Definitions()}};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
    static_cast<void>(Argc);
    StartCoreApplication(Argv);
    Emulator = new TEmulator;
    Emulator->CommandLineApplied();
    // The fuzzer runs on the main thread: what the routes post there runs at once.
    Routes = new TApiRoutes(*Emulator,
                            [](const std::function<TApiReply()>& Action) { return Action(); });
    return 0;
}

// Byte 0: the route (Targets, modulo). The rest: the body, the value of /log's "after", or the
// id of the fault to remove.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1)
        return 0;
    Emulator->Reset();
    // A fault to find, so that a removal can succeed.
    Emulator->Faults().Add(QJsonObject{{QStringLiteral("id"), QStringLiteral("x")},
                                       {QStringLiteral("kind"), QStringLiteral("stall")}});
    const TTarget& Target = Targets[Data[0] % Targets.size()];
    const QByteArray Input(reinterpret_cast<const char*>(Data + 1),
                           static_cast<qsizetype>(Size - 1));
    TApiRequest Request{
        QString::fromLatin1(Target.Method), QString::fromLatin1(Target.Path), {}, {}};
    if (Request.Path == QLatin1String("/log"))
        Request.Query.emplace_back(QStringLiteral("after"), QString::fromUtf8(Input));
    else if (Request.Path.endsWith(QLatin1Char('/')))
        Request.Path += QString::fromUtf8(Input);
    else
        Request.Body = Input;

    const QJsonObject Before = Snapshot();
    const TApiReply Reply = Routes->Handle(Request);

    Check(Reply.Status == 200 || Reply.Status == 400 || Reply.Status == 404 ||
              Reply.Status == 405 || Reply.Status == 413,
          "a documented status");
    QJsonParseError Error{};
    const QJsonDocument Answer = QJsonDocument::fromJson(Reply.Body, &Error);
    Check(Error.error == QJsonParseError::NoError, "the answer is JSON");
    Check(Reply.Body.count('\n') == 1 && Reply.Body.endsWith('\n'), "the answer is one line");
    if (Reply.Status != 200) {
        Check(Answer.object().value(QStringLiteral("error")).isString(), "an error says why");
        Check(Snapshot() == Before, "a refused request changes nothing");
    } else if (Target.Method == std::string_view("PATCH")) {
        Check(Answer.object() == Emulator->Settings().ToJson(), "PATCH answers the settings");
    }
    return 0;
}
