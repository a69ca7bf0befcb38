/*
 * Serves one client on the command connection. Serve reads lines until the client is gone;
 * ProcessCommand passes each to Dispatch, which calls the first matching handler of the Commands
 * table, and handlers answer through SendResponse. With command faults configured, FHeld collects
 * the reply's lines and after-reply actions instead of writing them, so SendFaultedReply can
 * delay, drop, replace or split the reply or close the connection instead. FClient is guarded by
 * FClientLock so Client() can read it from another thread.
 */
#include "engine/CommandChannel.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"
#include "common/StringUtils.h"
#include "engine/ChannelList.h"
#include "engine/CommandConnection.h"
#include "engine/EngineErrors.h"
#include "engine/Log.h"
#include "engine/Settings.h"

#include <QMutexLocker>
#include <QStringBuilder>
#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

// Views the QString's UTF-16 data without copying it and upper-cases its ASCII letters.
std::u16string UpperAscii(const QString& Line) {
    return ::UpperAscii(std::u16string_view(reinterpret_cast<const char16_t*>(Line.utf16()),
                                            static_cast<std::size_t>(Line.size())));
}

// Text in UTF-8: copied into Buffer when it is ASCII and fits, as a number's text does, so that a
// setting read before every reply line costs no allocation; otherwise converted into Fallback.
std::string_view Utf8Of(const QString& Text, std::span<char> Buffer, std::string& Fallback) {
    // Text longer than Buffer skips the copy; a non-ASCII character stops the loop early, leaving
    // Length short, so both cases fall back to the converted copy.
    if (static_cast<std::size_t>(Text.size()) <= Buffer.size()) {
        std::size_t Length = 0;
        for (const QChar C : Text) {
            if (C.unicode() >= 0x80)
                break;
            Buffer[Length++] = static_cast<char>(C.unicode());
        }
        if (Length == static_cast<std::size_t>(Text.size()))
            return {Buffer.data(), Length};
    }
    Fallback = Text.toStdString();
    return Fallback;
}

enum TMatch { mEquals, mBeginsWith };

// Whether Line, upper-cased, equals Name or (mBeginsWith) begins with it. Tested without building
// the upper-cased copy, which only the commands that read their line need.
bool MatchesUpperAscii(QStringView Line, QLatin1String Name, TMatch Match) {
    // Name is already upper case and ASCII, so only Line's characters are upper-cased one by one,
    // and a non-ASCII character never matches.
    if (Match == mEquals ? Line.size() != Name.size() : Line.size() < Name.size())
        return false;
    for (qsizetype I = 0; I < Name.size(); ++I)
        if (AsciiUpper(Line[I].unicode()) != Name[I].unicode())
            return false;
    return true;
}

// Handle is a member-function pointer invoked on this. "STARTTRANSFER " ends in a blank, so a bare
// "startTransfer" is an unknown command.
struct TCommand {
    QLatin1String Name;    // upper-cased
    QLatin1String Command; // as the journal and the log name it
    TMatch Match;
    void (TCommandChannel::*Handle)(TCommandConnection& AContext, const QString& ReceivedLine);
};

// The commands in the order in which they are tested; the first that matches decides.
const std::array<TCommand, 8> Commands{{
    {QLatin1String("GETPROTOCOLVERSION"), QLatin1String("getProtocolVersion"), mEquals,
     &TCommandChannel::HandleGetProtocolVersion},
    {QLatin1String("GETSAMPLERATE"), QLatin1String("getSampleRate"), mEquals,
     &TCommandChannel::HandleGetSampleRate},
    {QLatin1String("GETSAMPLERATES"), QLatin1String("getSampleRates"), mEquals,
     &TCommandChannel::HandleGetSampleRates},
    // No separator is required after the name: "setSampleRate50" sets 50.
    {QLatin1String("SETSAMPLERATE"), QLatin1String("setSampleRate"), mBeginsWith,
     &TCommandChannel::HandleSetSampleRate},
    {QLatin1String("GETCHANNELS"), QLatin1String("getChannels"), mEquals,
     &TCommandChannel::HandleGetChannels},
    {QLatin1String("DISCONNECT"), QLatin1String("disconnect"), mEquals,
     &TCommandChannel::HandleDisconnect},
    {QLatin1String("STARTTRANSFER "), QLatin1String("startTransfer"), mBeginsWith,
     &TCommandChannel::HandleStartTransfer},
    {QLatin1String("STOPTRANSFER"), QLatin1String("stopTransfer"), mEquals,
     &TCommandChannel::HandleStopTransfer},
}};

// The bytes of Lines as the client would receive them.
QByteArray WireBytes(const QStringList& Lines) {
    QByteArray Bytes;
    for (const QString& Line : Lines)
        Bytes += Line.toUtf8() + "\r\n";
    return Bytes;
}

} // namespace

TCommandChannel::TCommandChannel(TSettings& Settings, TLog& Log, TFaults& Faults,
                                 ITransferHandler& Transfer)
    : FSettings(Settings), FLog(Log), FFaults(Faults), FTransfer(Transfer) {}

// Faults restart from the seed setting for every connection, and the command index and age restart
// with it. Any exception from the loop ends the connection; ClientDisconnected runs before
// ConnectionFailed, so pending input is discarded before the error reply is tried.
void TCommandChannel::Serve(TCommandConnection& AContext) {
    std::optional<QString> Failure;
    FFaults.Restart(ffCommand, FSettings.Text(siSeed).toULongLong());
    FCommandIndex = 0;
    FConnectionAge.start();
    {
        QMutexLocker Lock(&FClientLock);
        FClient = AContext.PeerAddress() + QLatin1Char(':') + QString::number(AContext.PeerPort());
    }
    FSettings.SetState(esCommandClient, true);
    try {
        // Inside the try, so a failed welcome is reported like any other failure.
        ClientConnected(AContext);
        do {
            ProcessCommand(AContext, AContext.ReadLn());
        } while (AContext.Connected());
    } catch (const std::exception& E) {
        Failure = ErrorText(E);
    }
    ClientDisconnected(AContext);
    // ConnectionFailed swallows its own write failure, so the cleanup below is reached even when
    // the error reply cannot be delivered.
    if (Failure)
        ConnectionFailed(AContext, *Failure);
    AContext.Disconnect();
    {
        QMutexLocker Lock(&FClientLock);
        FClient.clear();
    }
    FSettings.SetState(esCommandClient, false);
}

QString TCommandChannel::Client() const {
    QMutexLocker Lock(&FClientLock);
    return FClient;
}

void TCommandChannel::ClientConnected(TCommandConnection& AContext) {
    FLog.Post(QStringLiteral("A client connected"));
    // The welcome is only sent while the connection is still up.
    if (AContext.Connected())
        SendWelcome(AContext);
}

void TCommandChannel::ClientDisconnected(TCommandConnection& AContext) {
    FLog.Post(QStringLiteral("A client disconnected"));
    AContext.DiscardInput();
}

void TCommandChannel::ConnectionFailed(TCommandConnection& AContext, const QString& Message) {
    FLog.Post(QStringLiteral("An exception occured: ") + Message);
    try {
        SendResponse(AContext, QStringLiteral("+ERR an error occured: ") + Message);
    } catch (const std::exception&) {
        // The connection is ending anyway; an error reply that cannot be delivered is dropped.
    }
}

void TCommandChannel::ProcessCommand(TCommandConnection& AContext, const QString& ReceivedLine) {
    FLog.Post(QLatin1Char('>') % ReceivedLine % QLatin1Char('<'));
    ++FCounters.CommandsReceived;
    // Zero-based within the connection, since Serve resets FCommandIndex.
    const std::int64_t Index = FCommandIndex++;
    // However many lines answer the command, they are one reply.
    struct TReplyCount {
        const std::int64_t& Written;
        const std::int64_t Before;
        std::atomic<std::int64_t>& Replies;
        ~TReplyCount() {
            if (Written > Before)
                ++Replies;
        }
    } const ReplyCount{FLinesWritten, FLinesWritten, FCounters.RepliesSent};
    // Without command faults nothing is held: handlers write their lines as they go.
    if (!FFaults.HasCommandFaults()) {
        Dispatch(AContext, ReceivedLine);
        return;
    }
    // While FHeld is set, SendResponse and AfterReply collect into it instead of acting.
    FHeld.emplace();
    QString Command;
    try {
        Command = Dispatch(AContext, ReceivedLine);
    } catch (...) {
        // The hold goes before rethrowing, so the error reply that Serve then sends is written
        // directly.
        FHeld.reset();
        throw;
    }
    // FHeld is cleared before the lines go out, so SendResponse writes them instead of holding
    // them again.
    THeldReply Held = std::move(*FHeld);
    FHeld.reset();
    const std::vector<TFiredFault> Fired =
        FFaults.CommandFirings({Index, FConnectionAge.elapsed(), Command});
    if (Fired.empty()) {
        for (const QString& Line : Held.Lines)
            SendResponse(AContext, Line);
    } else {
        SendFaultedReply(AContext, Fired, Held, Command, Index);
    }
    // Actions run only after the reply is out: the close after "disconnect" follows its "+OK".
    for (const std::function<void()>& Action : Held.AfterReply)
        Action();
}

QString TCommandChannel::Dispatch(TCommandConnection& AContext, const QString& ReceivedLine) {
    for (const TCommand& Command : Commands) {
        if (MatchesUpperAscii(ReceivedLine, Command.Name, Command.Match)) {
            (this->*Command.Handle)(AContext, ReceivedLine);
            return Command.Command;
        }
    }
    // The empty name returned below makes a faulted reply name "an unknown command".
    SendError(AContext, QStringLiteral("unknown command"));
    return QString();
}

void TCommandChannel::AfterReply(const std::function<void()>& Action) {
    if (FHeld)
        FHeld->AfterReply.push_back(Action);
    else
        Action();
}

void TCommandChannel::SendFaultedReply(TCommandConnection& AContext,
                                       const std::vector<TFiredFault>& Fired,
                                       const THeldReply& Held, const QString& Command,
                                       std::int64_t Index) {
    const QString Reply = QStringLiteral("reply to ") %
                          (Command.isEmpty() ? QStringLiteral("an unknown command") : Command) %
                          QStringLiteral(" (command ") % QString::number(Index) % QLatin1Char(')');
    // Bytes start as the held lines on the wire; faults apply in firing order, so the last
    // replacement wins while delays add up.
    QByteArray Bytes = WireBytes(Held.Lines);
    std::int64_t DelayMs = 0;
    std::int64_t Pieces = 1;
    std::int64_t GapMs = 0;
    QString How;           // close-command's: the connection ends instead of the reply
    bool Replaced = false; // the reply's lines are not what is written
    for (const TFiredFault& F : Fired) {
        const auto Whole = [&F](const char* Name) {
            return F.Parameters.value(QLatin1String(Name)).toInteger();
        };
        const QString Text = F.Parameters.value(QLatin1String("text")).toString();
        QString What;
        switch (F.Kind) {
        case fkDelayReply: {
            const std::int64_t Ms = Whole("ms");
            // Example: ms 100 and ms-max 150 give Range 51, so the delay is 100 plus Random mod
            // 51, from 100 to 150.
            const std::int64_t Range = Whole("ms-max") - Ms + 1;
            const std::int64_t Delay =
                Ms + static_cast<std::int64_t>(F.Random % static_cast<std::uint64_t>(Range));
            DelayMs += Delay;
            What = QStringLiteral(" delayed by ") % QString::number(Delay) % QStringLiteral(" ms");
            break;
        }
        case fkDropReply:
            Bytes.clear();
            Replaced = true;
            What = QStringLiteral(" not sent");
            break;
        case fkErrorReply:
            Bytes = WireBytes({QStringLiteral("+ERR ") + Text});
            Replaced = true;
            What = QStringLiteral(" replaced by +ERR ") + Text;
            break;
        case fkReplaceReply:
            // The text goes out exactly as given, with no line end added.
            Bytes = Text.toUtf8();
            Replaced = true;
            What = QStringLiteral(" replaced by \"") % Text % QLatin1Char('"');
            break;
        case fkSplitReply:
            Pieces = Whole("pieces");
            GapMs = Whole("gap-ms");
            What = QStringLiteral(" split into ") % QString::number(Pieces) %
                   QStringLiteral(" writes ") % QString::number(GapMs) %
                   QStringLiteral(" ms apart");
            break;
        default: // fkCloseCommand: the only other command kind
            How = F.Parameters.value(QLatin1String("how")).toString();
            What = QStringLiteral(" replaced by a ") % How;
            break;
        }
        FLog.Post(QStringLiteral("Fault ") % F.Id % QLatin1Char(' ') % FaultKindName(F.Kind) %
                  QStringLiteral(": ") % Reply % What);
    }
    // One wait precedes the whole faulted reply: the response wait plus every delay, capped to fit
    // an int.
    if (const std::int64_t Wait = ResponseWaitTime() + DelayMs; Wait > 0)
        AContext.Sleep(static_cast<int>(std::min<std::int64_t>(Wait, INT_MAX)));
    // A close overrides every other fault: nothing is written; "reset" aborts and any other value
    // disconnects.
    if (!How.isEmpty()) {
        AContext.DiscardInput();
        if (How == QLatin1String("reset"))
            AContext.Abort();
        else
            AContext.Disconnect();
        return;
    }
    const qsizetype Size = Bytes.size();
    for (std::int64_t Piece = 0; Piece < Pieces; ++Piece) {
        // Boundaries split the bytes evenly: Size 10 in 3 pieces gives 0..3, 3..6 and 6..10. Empty
        // pieces write nothing but still get their gap.
        const qsizetype From = static_cast<qsizetype>(Size * Piece / Pieces);
        const qsizetype To = static_cast<qsizetype>(Size * (Piece + 1) / Pieces);
        if (Piece > 0 && GapMs > 0)
            AContext.Sleep(static_cast<int>(GapMs));
        if (To > From) {
            AContext.Write(
                std::string_view(Bytes.constData() + From, static_cast<std::size_t>(To - From)));
            // Counts writes rather than lines; TReplyCount only needs to know that something went
            // out.
            ++FLinesWritten;
        }
    }
    // The original lines are logged only when they are what was sent.
    if (!Replaced)
        for (const QString& Line : Held.Lines)
            FLog.Post(QLatin1Char('<') % Line % QLatin1Char('>'));
}

int TCommandChannel::ResponseWaitTime() const {
    // 32 chars hold any number text, so the setting read before every reply normally costs no
    // allocation.
    std::array<char, 32> Buffer;
    std::string Fallback;
    const std::string_view Text = Utf8Of(FSettings.Text(siResponseWaitMs), Buffer, Fallback);
    const std::int32_t Milliseconds = StrToInt(Text);
    if (Milliseconds < 0)
        throw EConvertError("'" + std::string(Text) +
                            "' is not a valid response wait time: it is negative");
    return Milliseconds;
}

void TCommandChannel::SendResponse(TCommandConnection& AContext, const QString& Reply) {
    // With responses off nothing is written or held, and FLinesWritten stays, so no reply is
    // counted.
    if (!FSettings.IsOn(siSendResponses))
        return;
    if (FHeld) {
        FHeld->Lines.append(Reply);
        return;
    }
    // The wait is taken before every line, so a list of n lines waits n times.
    if (const int Wait = ResponseWaitTime(); Wait > 0)
        AContext.Sleep(Wait);
    AContext.WriteLn(Reply);
    ++FLinesWritten;
    FLog.Post(QLatin1Char('<') % Reply % QLatin1Char('>'));
}

void TCommandChannel::SendOk(TCommandConnection& AContext, const QString& Text) {
    if (Text.isEmpty())
        SendResponse(AContext, QStringLiteral("+OK"));
    else
        SendResponse(AContext, QLatin1String("+OK ") % Text);
}

void TCommandChannel::SendError(TCommandConnection& AContext, const QString& Text) {
    SendResponse(AContext, QLatin1String("+ERR ") % Text);
}

void TCommandChannel::SendWelcome(TCommandConnection& AContext) {
    if (FSettings.IsOn(siInvalidWelcome))
        SendResponse(AContext, FSettings.Text(siInvalidWelcomeText));
    else
        SendResponse(AContext, QStringLiteral("+CONNECTED to: Internal Server Emulator"));
}

void TCommandChannel::HandleGetProtocolVersion(TCommandConnection& AContext, const QString&) {
    SendOk(AContext, FSettings.Text(siVersion));
}

void TCommandChannel::HandleGetSampleRate(TCommandConnection& AContext, const QString&) {
    SendOk(AContext, FSettings.Text(siSampleRate));
}

void TCommandChannel::HandleGetSampleRates(TCommandConnection& AContext, const QString&) {
    SendResponse(AContext, QStringLiteral("+STX SampleRates"));
    for (const QString& Rate : FSettings.Lines(siSampleRates))
        SendResponse(AContext, QStringLiteral("SR\t") + Rate);
    SendResponse(AContext, QStringLiteral("+ETX"));
}

void TCommandChannel::HandleSetSampleRate(TCommandConnection& AContext,
                                          const QString& ReceivedLine) {
    // The payload is taken from the upper-cased copy after 13 characters and trimmed:
    // "setSampleRate 50" gives "50". An error reply therefore shows the payload upper-cased.
    constexpr int CommandLength = 13; // "setSampleRate"
    const QString Payload = TrimControlChars(
        QString::fromStdU16String(StrAfterIndex(UpperAscii(ReceivedLine), CommandLength)));
    try {
        const float Rate = StrToSingle(Payload.toStdString());
        // The rate is stored as FormatFixed2 text, and the reply reads that stored text back.
        FSettings.SetValue(siSampleRate, QString::fromStdString(FormatFixed2(Rate)));
        SendOk(AContext, QStringLiteral("setSampleRate to ") + FSettings.Text(siSampleRate) +
                             QStringLiteral(" Hz"));
    } catch (const std::exception&) {
        SendError(
            AContext,
            QStringLiteral("setSampleRate: failed to convert the given payload to a floating point "
                           "number (") +
                Payload + QLatin1Char(')'));
    }
}

void TCommandChannel::HandleGetChannels(TCommandConnection& AContext, const QString&) {
    SendResponse(AContext, QStringLiteral("+STX Channels"));
    // Index counts the active channels from 0. A line with fewer than four fields throws out of
    // the handler and ends the connection through Serve, after "+STX Channels" may already be
    // written or held.
    int Index = 0;
    for (const QString& Line : FSettings.ActiveChannelLines()) {
        const TChannelFields F = ChannelFields(Line);
        const QChar Tab(u'\t');
        SendResponse(AContext, QStringLiteral("CH") + Tab + QString::number(Index++) + Tab +
                                   F.UniqueId + Tab + F.Name + Tab + F.Unit + Tab +
                                   QStringLiteral("Sync") + Tab + F.DataType);
    }
    SendResponse(AContext, QStringLiteral("+ETX"));
}

void TCommandChannel::HandleDisconnect(TCommandConnection& AContext, const QString&) {
    SendOk(AContext, QString());
    // The action runs within the same ProcessCommand call, while AContext still lives.
    AfterReply([&AContext] {
        if (AContext.Connected()) {
            // Lines the client sent after "disconnect" are never processed.
            AContext.DiscardInput();
            AContext.Disconnect();
        }
    });
}

// The port text is the rest of the line after exactly one blank, untrimmed.
void TCommandChannel::HandleStartTransfer(TCommandConnection& AContext,
                                          const QString& ReceivedLine) {
    std::u16string Rest = UpperAscii(ReceivedLine);
    // Dispatch matched "STARTTRANSFER " already, so the strip always succeeds; the port text comes
    // from the upper-cased copy.
    StartsTextStrip(u"STARTTRANSFER ", Rest);
    // The sleep callback lets the transfer handler wait on this connection.
    SendAnswer(AContext,
               FTransfer.StartTransfer(AContext.PeerAddress(), QString::fromStdU16String(Rest),
                                       [&AContext](int Ms) { AContext.Sleep(Ms); }));
}

void TCommandChannel::HandleStopTransfer(TCommandConnection& AContext, const QString&) {
    SendAnswer(AContext, FTransfer.StopTransfer());
}

void TCommandChannel::SendAnswer(TCommandConnection& AContext, const TTransferAnswer& Answer) {
    // An empty OkText gives a bare "+OK"; the action then follows the reply through AfterReply,
    // held or not.
    SendOk(AContext, Answer.OkText);
    if (Answer.AfterReply)
        AfterReply(Answer.AfterReply);
}
