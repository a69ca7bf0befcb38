#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <stdexcept>

// Text that is not the JSON expected: one line that says where and why.
class EJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON object or array that Bytes hold; EJsonError "not JSON: <why> at byte N" otherwise.
QJsonValue ParseJsonText(const QByteArray& Bytes);

// Value as compact JSON text, whatever its type: {"a":1}, [1,2], "text", 2.5, true, null.
QString CompactJsonText(const QJsonValue& Value);
