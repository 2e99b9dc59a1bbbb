#pragma once

// Where log records go is the operator's choice: a log4cplus properties file named by
// PITWARDEN_LOG_CONFIG, else log4cplus.properties in the working directory. Without
// either, records of level INFO and above are written to standard output, buffered: the
// service flushes them now and then (LogFlusher), so that a busy host does not cost a
// write for every record.
void configureLogging();
