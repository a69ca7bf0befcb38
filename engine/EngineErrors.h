#pragma once

#include "common/Socket.h"

#include <QString>
#include <stdexcept>

// The engine's error classes. Every error carries its message as UTF-8 in what(); the class name
// is what the operator's error box shows in front of the message.

// A failure of a TCP connection (command or data): refused, timed out, reset, closed, stalled.
// The send timer tells these apart from every other error, to close and reconnect.
class ENetworkError : public std::runtime_error {
public:
    explicit ENetworkError(const QString& Message) : std::runtime_error(Message.toStdString()) {}
};

// A failure of the common socket module as the engine reports it: an ENetworkError with the
// system's description of the failure alone ("Connection refused"), as the log and the replies
// show.
inline ENetworkError NetworkError(const ESocketError& E) {
    return ENetworkError(
        QString::fromStdString(E.Error() != 0 ? SystemErrorText(E.Error()) : E.what()));
}

// A list item asked for beyond the end of the list (a channel line with fewer than four fields).
class EListIndexError : public std::runtime_error {
public:
    explicit EListIndexError(const QString& Message) : std::runtime_error(Message.toStdString()) {}
};

// The message of any error as a QString.
inline QString ErrorText(const std::exception& E) {
    return QString::fromUtf8(E.what());
}

// A client that breaks the rules of the command channel (a line that is too long).
class EProtocolError : public std::runtime_error {
public:
    explicit EProtocolError(const QString& Message) : std::runtime_error(Message.toStdString()) {}
};

// A channel line whose data type has no sample encoding.
class EUnknownDataType : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operator action that is not possible now: its button is disabled.
class EActionRefused : public std::runtime_error {
public:
    explicit EActionRefused(const QString& Message) : std::runtime_error(Message.toStdString()) {}
};

// An operator action that names no button.
class EUnknownAction : public std::runtime_error {
public:
    explicit EUnknownAction(const QString& Message) : std::runtime_error(Message.toStdString()) {}
};
