/*
 * Moves the strings into const members; the initialisers keep the declaration order, in which
 * date_ comes last.
 */
#include "LoggedCommand.h"

LoggedCommand::LoggedCommand(Date date, std::string username, std::string command,
                             std::string effect, std::string parameters)
    : username_(std::move(username)),
      command_(std::move(command)),
      effect_(std::move(effect)),
      parameters_(std::move(parameters)),
      date_(date) {}
