#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <stdexcept>

class TFaults;
class TSettings;

// A profile: settings and faults in one JSON object,
//   {"settings": {NAME: VALUE, ...}, "faults": [FAULT, ...]}
// each setting's value in the JSON form that TSettings::ToJson gives. A "faults" member replaces
// the whole fault list; without it the faults stay as they are.

// A refused profile: one line that says which member is wrong and why.
class EProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Applies Profile all or nothing: every setting and fault is checked before anything changes.
// Anything but an object is refused.
void LoadProfile(const QJsonValue& Profile, TSettings& Settings, TFaults& Faults);
// Every setting and every active fault's definition.
QJsonObject SaveProfile(const TSettings& Settings, const TFaults& Faults);

// The same for a file; the error names the file.
void LoadProfileFile(const QString& Path, TSettings& Settings, TFaults& Faults);
void SaveProfileFile(const QString& Path, const TSettings& Settings, const TFaults& Faults);
