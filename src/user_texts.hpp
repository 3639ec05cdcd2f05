// Every text the program shows its user, but the usage: the screen, the
// names the error lines give, their causes and the probe's words. A line
// joined from parts has its parts here, and the joining where it is more
// than a text and a cause.
#pragma once

#include <cstdint>
#include <string_view>

#include "message.hpp"
#include "platform/platform.hpp"

#ifndef VORLASET_VERSION
#define VORLASET_VERSION "(unknown version)"
#endif

namespace vorla {

// --- The screen ---------------------------------------------------------------

inline constexpr std::string_view kTitle = "VORLA, Version 1.0 - published by the VORLA project";
inline constexpr std::string_view kQuestion = "Which COM port handles your modem?";
inline constexpr std::string_view kAnswer1 = "  [1]  COM1";
inline constexpr std::string_view kAnswer2 = "  [2]  COM2";
// The screen, top to bottom, after it is cleared.
inline constexpr std::string_view kScreen[] = {kTitle,   "", kQuestion, "",
                                               kAnswer1, "", kAnswer2,  ""};
inline constexpr std::string_view kBackupMessage =
    "Making a backup copy of VORLA.EXE...will be named: VORLA._BK";

// The program's name as its user types it.
inline constexpr std::string_view kPosixName = "vorlaset";
inline constexpr std::string_view kDosName = "VORLASET";
// The set-up program's own version, told apart from the version of the
// VORLA it sets up, which the title shows; follows the program's name.
inline constexpr std::string_view kOwnVersion =
    " " VORLASET_VERSION " (this set-up program's own version; it sets up VORLA 1.0)";

// --- What an error line names -----------------------------------------------

inline constexpr std::string_view kCompanionName = "VORLA.EXE";
inline constexpr std::string_view kBackupName = "VORLA._BK";
inline constexpr std::string_view kStandardInput = "standard input";
inline constexpr std::string_view kStandardOutput = "standard output";
// A command-line word that was empty.
inline constexpr std::string_view kEmptyWord = "\"\"";

// --- The command line and the dialogue ------------------------------------------

inline constexpr std::string_view kUnknownPosixOption = "unknown option; see vorlaset --help";
inline constexpr std::string_view kUnknownSwitch = "unknown switch; see VORLASET /?";
inline constexpr std::string_view kNotASwitch = "not a switch; see VORLASET /?";
inline constexpr std::string_view kNoKey = "ended before the key 1 or 2 was pressed";
inline constexpr std::string_view kWriteError = "write error";
inline constexpr std::string_view kWriteErrorBecause = "write error: ";

// --- The backup ----------------------------------------------------------------

inline constexpr std::string_view kBusy = "another VORLASET is at work on it";
inline constexpr std::string_view kNotHere =
    "file not found; run VORLASET in the directory that holds VORLA.EXE";
// Between them, the name as VORLASET needs it.
inline constexpr std::string_view kNotInCapitals =
    "VORLASET needs the name in capitals; rename it to ";
inline constexpr std::string_view kAndRunAgain = " and run VORLASET again";
inline constexpr std::string_view kProcessorNotFound = "command processor not found";
inline constexpr std::string_view kProcessorNameTooLong = "too long to name the command processor";
inline constexpr std::string_view kProcessorNotStarted = "could not be started: ";
inline constexpr std::string_view kNotRenamed = "could not be renamed to VORLA._BK";
// Each follows kNotRenamed.
inline constexpr std::string_view kBackupIsDirectory = ": VORLA._BK is a directory";
inline constexpr std::string_view kBackupNotRegular = ": VORLA._BK is not a regular file";
// Between a line's parts.
inline constexpr std::string_view kColon = ": ";
inline constexpr std::string_view kOriginalNotPutBack =
    "holds the original VORLA.EXE; could not rename it back: ";

// --- The check of a rerun and the rebuild -----------------------------------------

inline constexpr std::string_view kLinkToNothing = "a link to a file that is not there";
inline constexpr std::string_view kEmptyFile = "file is empty";
inline constexpr std::string_view kNoPortName = "no \"COM\" in the last part of the file";
inline constexpr std::string_view kChangedMeanwhile =
    "changed by another program while VORLASET was at work; left as it is";
inline constexpr std::string_view kBackupIsLink =
    "a link to VORLA.EXE, not a copy of it; remove the link and run VORLASET again";
inline constexpr std::string_view kNotMadeFromBackup =
    "not made from VORLA._BK; to set up this VORLA.EXE, move VORLA._BK away and run VORLASET "
    "again";
inline constexpr std::string_view kOldNotPutBack =
    "holds the old VORLA.EXE; could not rename it back: ";
inline constexpr std::string_view kOldNotRemoved = "holds the old VORLA.EXE; could not remove it: ";
inline constexpr std::string_view kNotConfirmed = "rebuilt, but the disk did not confirm it: ";

// --- The leftovers -------------------------------------------------------------

inline constexpr std::string_view kForeignKept =
    "not made by VORLASET; kept, as VORLA.EXE is there";
inline constexpr std::string_view kForeignPutBack = "not made by VORLASET; put back as VORLA.EXE";
inline constexpr std::string_view kForeignNotPutBack =
    "not made by VORLASET; kept, as it could not be renamed to VORLA.EXE: ";

// --- The modem probe ---------------------------------------------------------

// A line of the probe: the port's name, the system's name for it in
// parentheses where there is one, and the finding.
inline constexpr std::string_view kProbedPorts[] = {"COM1", "COM2"};
inline constexpr std::string_view kOpenParenthesis = " (";
inline constexpr std::string_view kCloseParenthesis = ")";
// In the order of Finding (modem_probe.hpp).
inline constexpr std::string_view kFindingWords[] = {
    "a modem answered", "no answer", "no such port", "in use by another program", "access denied"};

// --- Faults --------------------------------------------------------------------

// The words for a fault, as shown after the file name in an error line.
std::string_view DescribeFault(Fault fault);

// --- Rights --------------------------------------------------------------------

// Why the new file could not have the rights of the file it stands for.
Message RightsNotGiven(const RightsOutcome& rights);

// The line of a rebuild that stands though the system did not give the new
// file the DOS attributes `not_given`.
Message AttributesNotGiven(std::uint8_t not_given);

}  // namespace vorla
