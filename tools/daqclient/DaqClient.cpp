/*
 * Runs one daqclient session with a single poll loop over the command socket, the data listener
 * and the data socket. Run calls Converse, which connects, reads the greeting, asks each COMMAND
 * and optionally streams. Run then always ends the data connection and the recording, prints the
 * summary or failed checks, and returns 0 or 1. Every wait goes through Pump. Command bytes
 * collect in FCommandInput for ReadLine, while data bytes go straight into the validator's buffer
 * and are counted there. Errors are exceptions caught into FSummary.Error, so Run itself does not
 * throw them.
 */
#include "tools/daqclient/DaqClient.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <poll.h>
#include <stdexcept>
#include <utility>

namespace {

// Large reads keep up with a fast stream. Each goes straight into the packet reader's buffer,
// with room for at least this much.
constexpr std::size_t ReceiveBytes = 1u << 20;
// Reads of the data connection per wake-up, so that a flood cannot starve the command connection.
constexpr int DataReadsPerWakeUp = 16;
// A reply line is short; a server that sends this much without a line end is not answering.
constexpr std::size_t MaxReplyLineBytes = 1u << 20;

// The data type is the seventh field, so ChannelDataTypes skips six TABs to reach it.
constexpr std::size_t ChannelLineFields = 7; // CH, index, UniqueId, Name, Unit, Sync, DataType

// duration_cast truncates toward zero, to whole ticks of TClock.
TClock::duration SecondsToDuration(double Seconds) {
    return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Seconds));
}

// %g drops trailing zeros, so 5 prints as "5" and 0.25 as "0.25".
std::string SecondsText(double Seconds) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%g", Seconds);
    return Text;
}

// The text of a one-line "+OK" reply (empty for a bare "+OK"); anything else fails the run.
std::string OkText(const std::vector<std::string>& Reply, const std::string& Command) {
    // Reply is never empty, since Ask always returns at least the first line. "+OK 1000" yields
    // "1000"; a block or any other line throws, quoting the reply's last line.
    const std::string& Line = Reply.front();
    if (Reply.size() == 1 && Line == "+OK") {
        return {};
    }
    if (Reply.size() == 1 && Line.starts_with("+OK ")) {
        return Line.substr(4);
    }
    throw std::runtime_error(Command + " was answered \"" + Reply.back() + "\"");
}

// The data type of each channel of a getChannels block: what follows the sixth TAB of its line.
std::vector<std::string> ChannelDataTypes(const std::vector<std::string>& Reply) {
    // For "CH\t0\tid\tname\tunit\tsync\t32fs" the loop passes six TABs and Start lands on "32fs".
    // A line with fewer TABs leaves Start at npos and throws. Anything after the sixth TAB,
    // further TABs included, counts as the type.
    if (Reply.front() != "+STX Channels" || Reply.back() != "+ETX") {
        throw std::runtime_error("getChannels was answered \"" + Reply.back() +
                                 "\" instead of a channel block");
    }
    std::vector<std::string> DataTypes;
    for (std::size_t Index = 1; Index + 1 < Reply.size(); ++Index) {
        const std::string& Line = Reply[Index];
        std::size_t Start = 0;
        for (std::size_t Field = 1; Field < ChannelLineFields && Start != std::string::npos;
             ++Field) {
            Start = Line.find('\t', Start);
            Start = Start == std::string::npos ? Start : Start + 1;
        }
        if (!Line.starts_with("CH\t") || Start == std::string::npos) {
            throw std::runtime_error("getChannels sent \"" + Line + "\", which is no channel line");
        }
        DataTypes.push_back(Line.substr(Start));
    }
    return DataTypes;
}

// The rate that signals are computed at: getSampleRate's reply as daqemu reads it to pace the
// stream. A reply that is no number paces nothing, and the rate check reports it.
double SignalRate(const std::string& Reply) {
    // The NaN reaches the validator's signal context and the rate check, which reports a reply
    // that is no number.
    try {
        return static_cast<double>(StrToSingle(Reply));
    } catch (const EConvertError&) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

} // namespace

// The transcript goes nowhere under --quiet and to stderr under --json, which keeps stdout for the
// JSON summary; otherwise it goes to stdout.
TDaqClient::TDaqClient(TClientOptions Options, std::ostream& Out, std::ostream& Err)
    : FOptions(std::move(Options)), FOut(Out), FErr(Err), FTranscript(FOptions.Quiet  ? nullptr
                                                                      : FOptions.Json ? &Err
                                                                                      : &Out) {}

// Cleanup sits in its own try, so it runs even after Converse failed. A cleanup error is kept only
// when no earlier error was recorded, so the first cause is the one reported.
int TDaqClient::Run() {
    try {
        if (!FOptions.RecordFile.empty()) {
            FRecording.emplace(FOptions.RecordFile);
        }
        Converse();
    } catch (const std::exception& E) {
        FSummary.Error = E.what();
    }
    try {
        EndDataConnection();
        if (FRecording) {
            FRecording->Close();
        }
    } catch (const std::exception& E) {
        if (FSummary.Error.empty()) {
            FSummary.Error = E.what();
        }
    }
    // Only a streaming run prints a summary. Without --stream, only failed run checks such as a
    // wrong greeting go to stderr.
    if (FOptions.StreamSeconds) {
        if (FValidator) {
            FSummary.Stats = FValidator->Stats();
        }
        // Measured from the transfer's start to the last complete packet; it stays unset when no
        // packet was completed.
        if (FTransferStarted && FLastPacketAt) {
            FSummary.Seconds =
                std::chrono::duration<double>(*FLastPacketAt - *FTransferStarted).count();
        }
        // A run that ended early says why in its error; its stream was cut short, so its checks are
        // left out.
        if (FSummary.Error.empty()) {
            CheckStream(FSummary, *FOptions.StreamSeconds, FOptions.MinRate, FOptions.AllowEmpty);
        }
        FOut << (FOptions.Json ? SummaryJson(FSummary) + "\n" : SummaryText(FSummary))
             << std::flush;
    } else {
        for (const TStreamProblem& Check : FSummary.FailedChecks) {
            FErr << "daqclient: " << Check.Detail << std::endl;
        }
    }
    if (!FSummary.Error.empty()) {
        FErr << "daqclient: " << FSummary.Error << std::endl;
    }
    return FSummary.Ok() ? 0 : 1;
}

void TDaqClient::Converse() {
    FCommand = ConnectTo(FOptions.Host, FOptions.Port,
                         TClock::now() + SecondsToDuration(FOptions.TimeoutSeconds));
    // A wrong greeting is recorded as a failed check, but the run goes on with the COMMANDs and
    // the stream.
    FSummary.Greeting = ReadLine("the greeting");
    if (*FSummary.Greeting != RealGreeting && !FOptions.AnyGreeting) {
        FSummary.FailedChecks.push_back({.Kind = pkGreeting,
                                         .Detail = "the greeting was \"" + *FSummary.Greeting +
                                                   "\", not \"" + std::string(RealGreeting) +
                                                   "\" (--any-greeting accepts any)"});
    }
    for (const std::string& Command : FOptions.Commands) {
        Ask(Command);
    }
    if (FOptions.StreamSeconds) {
        Stream();
    }
}

void TDaqClient::Stream() {
    // Listens before asking anything, so the port can be sent with startTransfer. With DataPort 0
    // the system picks a port, which LocalPort reads back.
    FListener = ListenOn(FOptions.DataPort);
    const std::uint16_t DataPort = LocalPort(FListener);
    const std::vector<std::string> DataTypes = ChannelDataTypes(Ask("getChannels"));
    FSummary.Channels = DataTypes.size();
    FSummary.SampleRate = OkText(Ask("getSampleRate"), "getSampleRate");
    // The validator must exist before startTransfer, because data may arrive as soon as the server
    // acts on it.
    FValidator.emplace(
        DataTypes, FOptions.Signals,
        TSignalContext{.Seed = FOptions.Seed, .Rate = SignalRate(FSummary.SampleRate)});
    OkText(Ask("startTransfer " + std::to_string(DataPort)), "startTransfer");
    FTransferStarted = TClock::now();
    // Zero turns off closing on purpose; WantsClose then never fires.
    FClosesLeft = FOptions.CloseDataAfter > 0 ? FOptions.CloseTimes : 0;

    const auto Timeout = SecondsToDuration(FOptions.TimeoutSeconds);
    // The first wait lasts at most the timeout. The stream's S seconds are counted from the
    // transfer's start, so that waiting time is part of them.
    Pump(TClock::now() + Timeout, [this] { return FValidator->Stats().Connections > 0; });
    if (FValidator->Stats().Connections == 0) {
        throw std::runtime_error("the server did not open the data connection within " +
                                 SecondsText(FOptions.TimeoutSeconds) + " s");
    }
    // The condition is never true, so Pump runs until the deadline, reading data and accepting
    // reconnects all the while.
    Pump(*FTransferStarted + SecondsToDuration(*FOptions.StreamSeconds), [] { return false; });
    OkText(Ask("stopTransfer"), "stopTransfer");
    OkText(Ask("disconnect"), "disconnect");
}

// The line is transcribed before the connection is checked, so the transcript shows a command even
// when it could not be sent.
std::vector<std::string> TDaqClient::Ask(const std::string& Command) {
    Transcribe("> " + Command);
    if (!FCommand.IsOpen()) {
        throw std::runtime_error("the server closed the command connection before " + Command +
                                 " could be sent");
    }
    const std::string Line = Command + "\n";
    if (!SendAll(FCommand, Line, TClock::now() + SecondsToDuration(FOptions.TimeoutSeconds))) {
        throw ESocketError("the server takes no more bytes");
    }
    Record(rkCommandSent, {reinterpret_cast<const std::uint8_t*>(Line.data()), Line.size()});
    const std::string Awaited = "the reply to " + Command;
    std::vector<std::string> Reply{ReadLine(Awaited)};
    // A block reply is read until "+ETX", or until an "+ERR" line ends it early; any other first
    // line is the whole reply.
    if (Reply.front().starts_with("+STX ")) {
        while (Reply.back() != "+ETX" && !Reply.back().starts_with("+ERR")) {
            Reply.push_back(ReadLine(Awaited));
        }
    }
    return Reply;
}

// A line already buffered is still returned after the server closed the connection, because
// FCommandInput is searched before the closed state counts. A trailing CR is dropped, so CRLF
// lines read the same as LF lines.
std::string TDaqClient::ReadLine(const std::string& Awaited) {
    Pump(TClock::now() + SecondsToDuration(FOptions.TimeoutSeconds),
         [this] { return FCommandInput.find('\n') != std::string::npos || !FCommand.IsOpen(); });
    const std::size_t Lf = FCommandInput.find('\n');
    if (Lf == std::string::npos) {
        throw std::runtime_error(FCommand.IsOpen()
                                     ? "the server did not send " + Awaited + " within " +
                                           SecondsText(FOptions.TimeoutSeconds) + " s"
                                     : "the server closed the command connection before it sent " +
                                           Awaited);
    }
    std::string Line = FCommandInput.substr(0, Lf);
    FCommandInput.erase(0, Lf + 1);
    if (Line.ends_with('\r')) {
        Line.pop_back();
    }
    Transcribe(Line);
    return Line;
}

void TDaqClient::Transcribe(const std::string& Line) {
    if (FTranscript) {
        *FTranscript << Line << std::endl;
    }
}

// Done is tested before each wait, so Pump returns at once when the condition already holds. It
// also returns when MillisecondsUntil gives 0, and the caller then checks what arrived.
void TDaqClient::Pump(TClock::time_point Deadline, const std::function<bool()>& Done) {
    while (!Done()) {
        const int Wait = MillisecondsUntil(Deadline);
        if (Wait == 0) {
            return;
        }
        std::array<pollfd, 3> Fds{};
        nfds_t Count = 0;
        // An unwatched socket gets index Fds.size(), which IsReady treats as never ready.
        const auto Watch = [&Fds, &Count](const TFileDescriptor& Socket, bool Wanted) {
            if (!Wanted) {
                return Fds.size();
            }
            Fds[Count] = {Socket.Get(), POLLIN, 0};
            return std::size_t{Count++};
        };
        const std::size_t CommandAt = Watch(FCommand, FCommand.IsOpen());
        // A new data connection waits in the backlog until the current one has ended, so that
        // whatever the old one still carries is read first.
        const std::size_t ListenerAt = Watch(FListener, FListener.IsOpen() && !FData.IsOpen());
        const std::size_t DataAt = Watch(FData, FData.IsOpen());
        // An interrupted poll starts the loop again, rechecking Done and recomputing the wait.
        if (::poll(Fds.data(), Count, Wait) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ESocketError(std::string("poll: ") + std::strerror(errno));
        }
        const auto IsReady = [&Fds](std::size_t At) { return At < Fds.size() && Fds[At].revents; };
        // Command bytes are read first, then a pending connection is accepted, then data is read.
        if (IsReady(CommandAt)) {
            ReadCommandBytes();
        }
        if (IsReady(ListenerAt)) {
            AcceptDataConnection();
        }
        if (IsReady(DataAt)) {
            ReadData();
        }
    }
}

// Reads until nothing more is waiting. A close resets FCommand, which ReadLine and Ask then
// report. Buffering over 1 MiB without any LF throws.
void TDaqClient::ReadCommandBytes() {
    std::array<std::uint8_t, 65536> Chunk;
    for (;;) {
        const TReceived Got = ReceiveSome(FCommand, Chunk, prIsClose);
        if (Got.Count == 0) {
            if (Got.Closed) {
                FCommand.Reset();
            }
            return;
        }
        Record(rkCommandReceived, std::span(Chunk).first(Got.Count));
        FCommandInput.append(reinterpret_cast<const char*>(Chunk.data()), Got.Count);
        if (FCommandInput.size() > MaxReplyLineBytes &&
            FCommandInput.find('\n') == std::string::npos) {
            throw std::runtime_error("the server sent more than " +
                                     std::to_string(MaxReplyLineBytes) +
                                     " bytes without a line end on the command connection");
        }
    }
}

// Accept may yield a descriptor that is not open, and then nothing changes. Otherwise the
// validator starts a new connection count before any of its bytes arrive.
void TDaqClient::AcceptDataConnection() {
    TFileDescriptor Accepted = Accept(FListener, bmNonBlocking);
    if (Accepted.IsOpen()) {
        FData = std::move(Accepted);
        FValidator->BeginConnection();
        Record(rkDataOpened);
    }
}

// At most DataReadsPerWakeUp reads per call, so a flooding stream still lets Pump serve the
// command socket.
void TDaqClient::ReadData() {
    for (int Read = 0; Read < DataReadsPerWakeUp; ++Read) {
        // No further than the end of the packet in hand, when its header says where that is: the
        // reader is then empty after each packet and starts again at the front of its buffer.
        std::span<std::uint8_t> Room = FValidator->ReceiveRoom(ReceiveBytes);
        // For example, with 100 bytes of the current packet still missing and 1 MiB of room, only
        // 100 bytes are read.
        if (const std::size_t Missing = FValidator->MissingBytes(); Missing > 0) {
            Room = Room.first(std::min(Room.size(), Missing));
        }
        const TReceived Got = ReceiveSome(FData, Room, prIsClose);
        // After the peer closes, the listener is watched again, so the server's reconnect can be
        // accepted.
        if (Got.Closed) {
            EndDataConnection();
            return;
        }
        if (Got.Count == 0) {
            // Everything that has arrived is read: the moment to close on purpose, between packets.
            if (WantsClose() && FValidator->AtPacketBoundary()) {
                EndDataConnection();
                --FClosesLeft;
            }
            return;
        }
        Record(rkData, Room.first(Got.Count));
        // The time is updated only when this read completed at least one packet, so a partial
        // packet does not extend the measured seconds.
        const std::uint64_t PacketsBefore = FValidator->Stats().Packets;
        FValidator->Received(Got.Count);
        if (FValidator->Stats().Packets != PacketsBefore) {
            FLastPacketAt = TClock::now();
        }
    }
}

bool TDaqClient::WantsClose() const {
    return FClosesLeft > 0 && FValidator->PacketsOnConnection() >= FOptions.CloseDataAfter;
}

// Does nothing when no data connection is open, so Run's final call after an earlier close changes
// nothing.
void TDaqClient::EndDataConnection() {
    if (FData.IsOpen()) {
        FData.Reset();
        FValidator->EndConnection();
        Record(rkDataClosed);
    }
}

// Without --record every recording call does nothing.
void TDaqClient::Record(TRecordKind Kind, std::span<const std::uint8_t> Bytes) {
    if (FRecording) {
        FRecording->Record(Kind, Bytes);
    }
}
