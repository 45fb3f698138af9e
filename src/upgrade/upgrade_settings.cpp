/*
 * Reads section UPGRADE into UpgradeSettings, keeping each field's shipped default where the
 * settings file gives no value. Text fields are taken as they stand, and ports go through
 * ReadPort.
 */
#include "upgrade/upgrade_settings.h"

#include <charconv>

#include "core/settings.h"

namespace qelvaro::upgrade {
namespace {

int ReadPort(const char* key, int shipped, int least) {
    const std::string text = ReadSetting(kUpgradeSection, key, "");
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number in least..65535. For ADDRPORT, "58x0" stops before the end,
    // and "0" and "-1" are below 1, so each of them gives 5880.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least || value > 65535) {
        return shipped;
    }
    return value;
}

}  // namespace

UpgradeSettings ReadUpgradeSettings() {
    UpgradeSettings s;
    s.node_address = ReadSetting(kUpgradeSection, "NODE", s.node_address);
    s.addressing_port = ReadPort("ADDRPORT", s.addressing_port, 1);
    s.task_port = ReadPort("TASKPORT", s.task_port, 0);
    s.message_port = ReadPort("MSGPORT", s.message_port, 0);
    s.user_id = ReadSetting(kUpgradeSection, "USERID", s.user_id);
    s.password = ReadSetting(kUpgradeSection, "PASSWORD", s.password);
    s.transfer_key = ReadSetting(kUpgradeSection, "TRANSFERKEY", s.transfer_key);
    s.node_key = ReadSetting(kUpgradeSection, "NODEKEY", s.node_key);
    s.module_list = ReadSetting(kUpgradeSection, "MODULELIST", s.module_list);
    s.publisher_key = ReadSetting(kUpgradeSection, "PUBLISHERKEY", s.publisher_key);
    s.notice = ReadSetting(kUpgradeSection, "NOTICE", s.notice);
    return s;
}

}  // namespace qelvaro::upgrade
