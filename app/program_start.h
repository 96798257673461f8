#pragma once

#include <functional>
#include <string_view>

#include <QStringList>

namespace tovelin {

class TForm1;

// `tovelin [FILE]`: reads the upload settings, hands FILE to the instance already running
// or, when none runs, brings up the window program and uploads FILE at once. Returns the
// exit status: 0, 64 for a bad command line, 78 for a bad setting (said on standard error
// and in a box), 1 when the running instance did not answer. beforeLoop as for
// runWindowProgram.
int startWindowProgram(const QStringList& arguments, std::string_view builtInUrl,
                       const std::function<void(TForm1&)>& beforeLoop = {});

} // namespace tovelin
