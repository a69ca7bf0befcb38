#include "engine/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

QJsonValue ParseJsonText(const QByteArray& Bytes) {
    QJsonParseError Error{};
    const QJsonDocument Document = QJsonDocument::fromJson(Bytes, &Error);
    if (Error.error != QJsonParseError::NoError)
        throw EJsonError("not JSON: " + Error.errorString().toStdString() + " at byte " +
                         std::to_string(Error.offset));
    if (Document.isObject())
        return Document.object();
    return Document.array();
}

QString CompactJsonText(const QJsonValue& Value) {
    if (Value.isObject())
        return QString::fromUtf8(QJsonDocument(Value.toObject()).toJson(QJsonDocument::Compact));
    if (Value.isArray())
        return QString::fromUtf8(QJsonDocument(Value.toArray()).toJson(QJsonDocument::Compact));
    // A document holds an object or an array only: a lone value is written as the one item of an
    // array, without the brackets.
    const QByteArray Array = QJsonDocument(QJsonArray{Value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(Array.mid(1, Array.size() - 2));
}
