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
