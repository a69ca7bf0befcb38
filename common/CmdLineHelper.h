#pragma once

#include <cstdint>
#include <string>

// Reads the next argument at CmdLine (a NUL-terminated text, or nullptr for none) and moves the
// cursor past it. Arguments are separated by characters 1..32; double quotes group, and backslashes
// escape a double quote by the usual Windows rules, except that "" inside quotes closes and reopens
// the quoted stretch. The argument's characters go to Param and its length to ParamLen, each when
// not nullptr; no NUL is written. A call without Param measures exactly what a call with Param from
// the same cursor copies. Returns false when no argument is left.
bool NextCmdLineParam(const char16_t*& CmdLine, char16_t* Param, std::int32_t* ParamLen);

// The number of arguments after the program name.
std::int32_t CmdLineParamCount();
std::int32_t CmdLineParamCount(const std::u16string& CmdLine);

// Argument Index after the program name, or empty when there are fewer. Index <= 0 gives the full
// path of the program file, whatever the command line says.
std::u16string CmdLineParamStr(std::int32_t Index);
std::u16string CmdLineParamStr(const std::u16string& CmdLine, std::int32_t Index);

// Linux hands the arguments over already split: this joins them into the process command line,
// quoted so that the functions above read back exactly Argv. Until it is called, the process
// command line holds only the program name.
void SetCmdLineFromArgv(int Argc, const char* const* Argv);
