// SPDX-License-Identifier: MIT
// Calls that throw away a result telling whether something failed. The build
// compiles this file once per case (DROP_<case>, listed in CMakeLists.txt)
// and expects the compiler to name the dropped result and to find nothing
// else wrong, so that a lost [[nodiscard]] fails the tests.
#include <iostream>
#include <sstream>
#include <string>

#include "catalogue/text_file.h"
#include "check/check_testing.h"
#include "check/check_tool.h"
#include "check/definition_check.h"
#include "check/definition_file.h"
#include "check/definition_fix.h"
#include "check/definition_text.h"
#include "check/edit_session.h"
#include "run/run_order.h"
#include "session/audit_log.h"
#include "session/batch_input.h"
#include "session/child_process.h"
#include "session/descendants.h"
#include "session/session.h"
#include "session/session_arguments.h"
#include "session/session_config.h"
#include "session/setup_check.h"
#include "session/shared_menu.h"
#include "session/state_directory.h"

namespace velmorin {

// Each preprocessor case is one bare call whose return value is not stored, tested or cast to
// void. The reference parameters and the locals at the top supply the arguments, so a selected
// case adds a single statement and little else that could draw a diagnostic. With no DROP_ macro
// defined, only the declarations remain. The calls have to type-check but need not make sense at
// run time, so when a signature changes, its call here must change too, or the case fails for the
// wrong reason.
void DropOneResult(TextFile& file, Shell& shell, const DefinitionPath& target, Clock& clock) {
  std::string why;
  std::string bytes;
  bool whole = false;
  DefinitionLock lock;
  DefinitionPath found;
  std::stringstream in;
  SessionOptions options;
  TextOutput out;
  TextOutput err;
  SessionSignals signals;
  TerminalKeeper terminal;
  AuditLog audit;
  WorkPlace place;
  ProgramState menu;
  // An empty argument list still has its terminating null, as main gets when argc is 0. It pairs
  // with the count 0 passed to SessionProgram.
  char* no_arguments[] = {nullptr};
#ifdef DROP_FileResult
  file.Close();
#endif
#ifdef DROP_RunOutcome
  RunProgram(shell, 0);
#endif
#ifdef DROP_FixOutcome
  FixDefinition("%Menu\r\n");
#endif
#ifdef DROP_Cp437Conversion
  // Some cases, like this one, are not named after the function they call, so search for the call
  // as well as the macro.
  Utf8TextToCp437("%Menu\n");
#endif
#ifdef DROP_DefinitionAnalysis
  AnalyseDefinition("%Menu\r\n");
#endif
#ifdef DROP_CheckRun
  RunCheck({"velmorin.def"});
#endif
#ifdef DROP_RunCheckTool
  RunCheckTool({"velmorin.def"}, std::cout, std::cerr, clock);
#endif
#ifdef DROP_RunEditSession
  RunEditSession("velmorin.def", in, std::cout, std::cerr);
#endif
#ifdef DROP_OpenDefinitionForReading
  OpenDefinitionForReading("velmorin.def", why);
#endif
#ifdef DROP_WriteAll
  WriteAll(1, "bytes");
#endif
#ifdef DROP_ReadAtMost
  ReadAtMost(0, 100, bytes, whole, why);
#endif
#ifdef DROP_FindDefinition
  FindDefinition("velmorin.def", found, why);
#endif
#ifdef DROP_DefinitionLockTake
  lock.Take(target, why);
#endif
#ifdef DROP_WriteDefinitionFile
  WriteDefinitionFile(target, "bytes", why);
#endif
#ifdef DROP_KeepBackup
  KeepBackup(target, "bytes", bytes, why);
#endif
#ifdef DROP_ReplaceKeepingBackup
  ReplaceKeepingBackup(target, "old", "new", bytes, why);
#endif
#ifdef DROP_ParseSessionArguments
  ParseSessionArguments({"--pause"}, options, out, err);
#endif
#ifdef DROP_SessionProgram
  SessionProgram(0, no_arguments, LoginPaths{});
#endif
#ifdef DROP_RunSession
  RunSession(options, out, err);
#endif
#ifdef DROP_RunSetupCheck
  // The empty braces take their type from the parameter, so this line compiles only while that
  // parameter can be built from nothing.
  RunSetupCheck({}, out, err);
#endif
#ifdef DROP_ChildEnd
  RunChild(ChildOrder{}, signals, terminal);
#endif
#ifdef DROP_DescendantsEnd
  EndDescendants(0);
#endif
#ifdef DROP_SessionSignalsStart
  signals.Start(why);
#endif
#ifdef DROP_TerminalKeeperTakeBack
  terminal.TakeBack(why);
#endif
#ifdef DROP_BecomeSubreaper
  BecomeSubreaper(why);
#endif
#ifdef DROP_AuditLogOpen
  audit.Open(AuditSinks{}, why);
#endif
#ifdef DROP_AuditLogWrite
  // No Open comes first: that call would drop a second result, and the compiler would then report
  // more than the one this case is about.
  audit.Write("line");
#endif
#ifdef DROP_ReadBatchFile
  ReadBatchFile(0, bytes, why);
#endif
#ifdef DROP_ScriptDescriptor
  ScriptDescriptor("true", why);
#endif
#ifdef DROP_OpenStateDirectory
  OpenStateDirectory(StateEnvironment{}, place, why);
#endif
#ifdef DROP_CheckMenuReadable
  CheckMenuReadable("velmorin.def", why);
#endif
#ifdef DROP_LinkDefinition
  // For the same reason place is passed just as declared, without OpenStateDirectory being called
  // to fill it.
  LinkDefinition(place, "/etc/velmorin/velmorin.def", why);
#endif
#ifdef DROP_OpenCurrentDirectory
  OpenCurrentDirectory(0, place, why);
#endif
#ifdef DROP_ApplySessionConfig
  ApplySessionConfig("pause = yes\n", "session.conf", options, err);
#endif
#ifdef DROP_ReadSessionConfig
  ReadSessionConfig("session.conf", false, options, err);
#endif
#ifdef DROP_ReadSharedMenu
  // This is the one case that uses menu, so the local and this call belong together if either is
  // removed.
  ReadSharedMenu("velmorin.def", false, 0, menu, why);
#endif
}

}  // namespace velmorin
