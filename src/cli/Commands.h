#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vesk::cli {

// Returns the value of --name VALUE or --name=VALUE and removes it from args; nullopt when absent.
// Sets error when the option lacks its value.
std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name, bool& error);
bool takeFlag(std::vector<std::string>& args, const std::string& name);

int cmdConfig(std::vector<std::string> args);
int cmdServers(std::vector<std::string> args);
int cmdLogin(std::vector<std::string> args);
int cmdConnect(std::vector<std::string> args);

}  // namespace vesk::cli
