/*
 * Routes control-API requests to the emulator's operations. Handle checks the body size, treats
 * HEAD as GET, walks the route table for a path and method match, rejects unknown query items and
 * calls the matching member with the wildcard segment. Reading routes query the engine on the
 * calling thread. Changing routes run their work through FOnMainThread and turn failures into 400,
 * 404 or 409 replies. Anything else thrown becomes a 500, so Handle always returns a reply.
 */
#include "app/ApiRoutes.h"

#include "engine/Emulator.h"
#include "engine/EngineErrors.h"
#include "engine/JsonText.h"
#include "engine/Profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A value that is neither an array nor an object is written as an empty object. The reply ends
// with a newline and carries no Allow header.
TApiReply Json(const QJsonValue& Value, int Status = 200) {
    const QJsonDocument Document =
        Value.isArray() ? QJsonDocument(Value.toArray()) : QJsonDocument(Value.toObject());
    return {Status, Document.toJson(QJsonDocument::Compact) + '\n', "application/json", {}};
}

TApiReply Done() {
    return Json(QJsonObject{{QStringLiteral("ok"), true}});
}

// The body as JSON; a route that takes one refuses a request without it.
QJsonValue Body(const TApiRequest& Request) {
    // A body of only whitespace counts as none, giving for example "PUT /profile takes a JSON
    // body". The routes that call this catch the exception as a 400.
    if (Request.Body.trimmed().isEmpty())
        throw EJsonError(Request.Method.toStdString() + " " + Request.Path.toStdString() +
                         " takes a JSON body");
    return ParseJsonText(Request.Body);
}

// Whether Path matches Pattern; a pattern ending in "/*" matches one more non-empty segment,
// which goes to Param.
bool PathMatches(const QString& Path, const char* Pattern, QString& Param) {
    const QLatin1String Wanted(Pattern);
    if (!Wanted.endsWith(QLatin1String("/*")))
        return Path == Wanted;
    const QLatin1String Prefix = Wanted.chopped(1);
    if (!Path.startsWith(Prefix) || Path.size() == Prefix.size() ||
        Path.indexOf(QLatin1Char('/'), Prefix.size()) >= 0)
        return false;
    Param = Path.mid(Prefix.size());
    return true;
}

// Writes one counter in the text exposition format of HELP and TYPE lines. For example, Name "x",
// Help "h" and Value 3 give "# HELP x h\n# TYPE x counter\nx 3\n".
void AppendMetric(QByteArray& Text, const char* Name, const char* Help, std::int64_t Value) {
    Text += QByteArray("# HELP ") + Name + ' ' + Help + "\n# TYPE " + Name + " counter\n" + Name +
            ' ' + QByteArray::number(static_cast<qint64>(Value)) + '\n';
}

} // namespace

TApiReply ApiError(int Status, const QString& Message) {
    return Json(QJsonObject{{QStringLiteral("error"), Message}}, Status);
}

TApiRoutes::TApiRoutes(TEmulator& Emulator, TMainThreadRunner OnMainThread)
    : FEmulator(Emulator), FOnMainThread(std::move(OnMainThread)) {}

// Built once as a function-local static, which C++ initialises once even when several threads
// arrive together. The first entry whose path and method both match wins. Only /log accepts a
// query item, "after"; every other route refuses any query.
const std::vector<TApiRoutes::TRoute>& TApiRoutes::Routes() {
    static const std::vector<TRoute> Table{
        {"GET", "/health", &TApiRoutes::Health},
        {"GET", "/status", &TApiRoutes::Status},
        {"GET", "/settings", &TApiRoutes::GetSettings},
        {"PATCH", "/settings", &TApiRoutes::PatchSettings},
        {"POST", "/actions/*", &TApiRoutes::Action},
        {"GET", "/faults", &TApiRoutes::GetFaults},
        {"POST", "/faults", &TApiRoutes::AddFaults},
        {"DELETE", "/faults", &TApiRoutes::ClearFaults},
        {"DELETE", "/faults/*", &TApiRoutes::RemoveFault},
        {"GET", "/profile", &TApiRoutes::GetProfile},
        {"PUT", "/profile", &TApiRoutes::PutProfile},
        {"POST", "/reset", &TApiRoutes::Reset},
        {"GET", "/log", &TApiRoutes::Log, "after"},
        {"GET", "/metrics", &TApiRoutes::Metrics},
    };
    return Table;
}

TApiReply TApiRoutes::Handle(const TApiRequest& Request) const {
    try {
        // MaxBodyBytes is 1 << 20 = 1048576 bytes; a larger body is refused before any route is
        // looked at.
        if (Request.Body.size() > MaxBodyBytes)
            return ApiError(413, QStringLiteral("the body is larger than 1 MiB"));
        // HEAD is GET without the body, which the server leaves out.
        const QString Method =
            Request.Method == QLatin1String("HEAD") ? QStringLiteral("GET") : Request.Method;
        // Collects the methods of routes whose path matched but whose method did not. If this
        // stays empty, no route knows the path (404). Otherwise the reply is 405. For example,
        // DELETE /health gives "/health takes GET, not DELETE" with Allow: GET.
        QStringList Allowed;
        for (const TRoute& Route : Routes()) {
            QString Param;
            if (!PathMatches(Request.Path, Route.Path, Param))
                continue;
            if (Method != QLatin1String(Route.Method)) {
                Allowed.append(QLatin1String(Route.Method));
                continue;
            }
            const QStringList Keys =
                QString::fromLatin1(Route.QueryKeys).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Each query item must be one of the route's keys. For example, GET /status?x=1 is
            // refused with 400 before the handler runs.
            for (const auto& [Key, Value] : Request.Query)
                if (!Keys.contains(Key))
                    return ApiError(
                        400, QStringLiteral("%1 takes no query item '%2'").arg(Request.Path, Key));
            // Calls the handler through the member pointer, passing the wildcard segment, or an
            // empty string for an exact path.
            return (this->*Route.Handle)(Request, Param);
        }
        if (Allowed.isEmpty())
            return ApiError(404,
                            QStringLiteral("no such path: %1 (see docs/api.md)").arg(Request.Path));
        TApiReply Reply = ApiError(
            405, QStringLiteral("%1 takes %2, not %3")
                     .arg(Request.Path, Allowed.join(QStringLiteral(", ")), Request.Method));
        Reply.Allow = Allowed.join(QStringLiteral(", ")).toLatin1();
        return Reply;
    } catch (const std::exception& E) {
        return ApiError(500, ErrorText(E));
    }
}

TApiReply TApiRoutes::Health(const TApiRequest&, const QString&) const {
    // A port of 0 means the command server is not listening, so health answers 503 with ok false
    // instead of {"ok": true}.
    if (FEmulator.ServerPort() == 0)
        return Json(QJsonObject{{QStringLiteral("ok"), false},
                                {QStringLiteral("error"),
                                 QStringLiteral("the command server does not listen")}},
                    503);
    return Done();
}

TApiReply TApiRoutes::Status(const TApiRequest&, const QString&) const {
    return Json(FEmulator.Status().ToJson());
}

TApiReply TApiRoutes::GetSettings(const TApiRequest&, const QString&) const {
    return Json(FEmulator.Settings().ToJson());
}

TApiReply TApiRoutes::PatchSettings(const TApiRequest& Request, const QString&) const {
    // The lambda captures Request by reference, so the runner must call it before returning.
    return FOnMainThread([&] {
        try {
            const QJsonValue Patch = Body(Request);
            if (!Patch.isObject())
                throw EJsonError("PATCH /settings takes a JSON object of NAME: VALUE");
            // A profile of settings alone: checked whole before anything changes.
            LoadProfile(QJsonObject{{QStringLiteral("settings"), Patch}}, FEmulator.Settings(),
                        FEmulator.Faults());
        } catch (const std::exception& E) {
            return ApiError(400, ErrorText(E));
        }
        return Json(FEmulator.Settings().ToJson());
    });
}

TApiReply TApiRoutes::Action(const TApiRequest&, const QString& Name) const {
    return FOnMainThread([&] {
        QString Failure;
        try {
            // Press returns false when the action fails. The callback records which step failed
            // and why, as "What: message", and that text becomes a 409.
            if (FEmulator.Press(Name, [&Failure](const QString& What, const std::exception& E) {
                    Failure = What + QStringLiteral(": ") + ErrorText(E);
                }))
                return Done();
        } catch (const EUnknownAction& E) {
            return ApiError(404, ErrorText(E));
        } catch (const std::exception& E) {
            Failure = ErrorText(E);
        }
        return ApiError(409, Failure);
    });
}

TApiReply TApiRoutes::GetFaults(const TApiRequest&, const QString&) const {
    return Json(FEmulator.Faults().Journal());
}

TApiReply TApiRoutes::AddFaults(const TApiRequest& Request, const QString&) const {
    return FOnMainThread([&] {
        QJsonArray Ids;
        try {
            const QJsonValue Faults = Body(Request);
            // An array adds every fault through AddAll, and anything else adds one through Add.
            // Either way the reply is {"ids": [...]}, listing the engine's ids in order.
            if (Faults.isArray())
                for (const QString& Id : FEmulator.Faults().AddAll(Faults.toArray()))
                    Ids.append(Id);
            else
                Ids.append(FEmulator.Faults().Add(Faults));
        } catch (const std::exception& E) {
            return ApiError(400, ErrorText(E));
        }
        return Json(QJsonObject{{QStringLiteral("ids"), Ids}});
    });
}

TApiReply TApiRoutes::RemoveFault(const TApiRequest&, const QString& Id) const {
    return FOnMainThread([&] {
        try {
            FEmulator.Faults().Remove(Id);
        } catch (const EFaultError& E) {
            return ApiError(404, ErrorText(E));
        }
        return Done();
    });
}

TApiReply TApiRoutes::ClearFaults(const TApiRequest&, const QString&) const {
    return FOnMainThread([&] {
        FEmulator.Faults().Clear();
        return Done();
    });
}

TApiReply TApiRoutes::GetProfile(const TApiRequest&, const QString&) const {
    // Reads settings and faults on the calling thread. The result is the same profile object that
    // PUT /profile takes back.
    return Json(SaveProfile(FEmulator.Settings(), FEmulator.Faults()));
}

TApiReply TApiRoutes::PutProfile(const TApiRequest& Request, const QString&) const {
    return FOnMainThread([&] {
        try {
            LoadProfile(Body(Request), FEmulator.Settings(), FEmulator.Faults());
        } catch (const std::exception& E) {
            return ApiError(400, ErrorText(E));
        }
        return Done();
    });
}

TApiReply TApiRoutes::Reset(const TApiRequest&, const QString&) const {
    return FOnMainThread([&] {
        FEmulator.Reset();
        return Done();
    });
}

TApiReply TApiRoutes::Log(const TApiRequest& Request, const QString&) const {
    qint64 After = 0;
    // Handle has already limited the keys to "after". If the item is repeated, each value is
    // checked and the last one wins.
    for (const auto& [Key, Value] : Request.Query) {
        bool Ok = false;
        After = Value.toLongLong(&Ok);
        // An empty value fails toLongLong, so front() is never reached on it. The isDigit test
        // also refuses forms toLongLong accepts, such as "+5" or " 5".
        if (!Ok || After < 0 || !Value.front().isDigit())
            return ApiError(400, QStringLiteral("after takes a sequence number (a whole number "
                                                "from 0), not '%1'")
                                     .arg(Value));
    }
    QJsonArray Lines;
    qint64 Next = After;
    for (const TLogEntry& Entry : FEmulator.Log().Recent().After(After)) {
        Lines.append(QJsonObject{{QStringLiteral("seq"), static_cast<qint64>(Entry.Seq)},
                                 {QStringLiteral("time"), Entry.Time},
                                 {QStringLiteral("text"), Entry.Text}});
        Next = Entry.Seq;
    }
    return Json(QJsonObject{{QStringLiteral("lines"), Lines}, {QStringLiteral("next"), Next}});
}

TApiReply TApiRoutes::Metrics(const TApiRequest&, const QString&) const {
    // Each counter is loaded on its own, so the values are not one snapshot taken at a single
    // instant.
    const TTransferCounters& Sent = FEmulator.Streaming().Counters();
    const TCommandCounters& Commands = FEmulator.CommandCounters();
    QByteArray Text;
    AppendMetric(Text, "daqemu_samples_sent_total", "Samples sent per channel.",
                 Sent.TotalSamples.load());
    AppendMetric(Text, "daqemu_packets_sent_total", "Data packets formed by automatic sending.",
                 Sent.TotalPackets.load());
    AppendMetric(Text, "daqemu_bytes_sent_total", "Bytes written on the data connection.",
                 FEmulator.Streaming().BytesWritten());
    AppendMetric(Text, "daqemu_commands_received_total", "Command lines received.",
                 Commands.CommandsReceived.load());
    AppendMetric(Text, "daqemu_replies_sent_total", "Replies written to commands.",
                 Commands.RepliesSent.load());
    AppendMetric(Text, "daqemu_faults_fired_total", "Fault firings.",
                 FEmulator.Faults().FiredCount());
    AppendMetric(Text, "daqemu_log_lines_dropped_total",
                 "Log lines dropped because the log or a view could not keep up.",
                 FEmulator.Log().DroppedLines());
    AppendMetric(Text, "daqemu_reconnects_total", "Reconnects of the data connection by a tick.",
                 Sent.Reconnects.load());
    return {200, Text, "text/plain; version=0.0.4; charset=utf-8", {}};
}
