#pragma once

#include <memory>
#include <string>

#include "LogWriter.h"

// Where log records go is the operator's choice: a log4cplus properties file named by
// PITWARDEN_LOG_CONFIG, else log4cplus.properties in the working directory (LogConfigurator).
// Without either, records of level INFO and above go to standard output in the layout
// DEFAULT_PATTERN gives; for a process whose standard output nobody reads (`consoleless`: a
// Windows service), the Windows zip's setup applies instead, which writes the daily file
// logs/pitwarden.log. Either way they reach their outputs through the returned log writer,
// which the caller finishes before the process ends.
//
// PITWARDEN_LOG_QUEUE_BYTES, a developer's knob, sets how many bytes of records each output
// may have waiting (LogWriter::QUEUE_BYTES by default).
// `setup`, when given, is told where the records go, for the service's start line ("set up by
// /var/lib/pitwarden/log4cplus.properties", "to standard output, the journal").
std::shared_ptr<LogWriter> configureLogging(std::string* setup = nullptr, bool consoleless = false);

// The Windows zip's log4cplus.properties (packaging/windows/), built in.
extern const char* const ZIP_LOG_SETUP;

// "2026-05-04 12:03:10,125 INFO  it.corvane.LFS.Pitwarden.Host[10.0.0.7:29999] - message": the
// host only on the records of a command (HostLogContext).
inline constexpr const char* DEFAULT_PATTERN = "%D{%Y-%m-%d %H:%M:%S,%q} %-5p %c%X{host} - %m%n";
