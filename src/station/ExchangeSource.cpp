#include "station/ExchangeSource.h"

#include <vector>

#include "station/MacFile.h"

void LoadExchangeSource(TMacExchangeHost& host, TAddressSource& source, std::string& unavailable) {
    std::vector<std::string> notes;
    try {
        notes = source.Open();
    } catch (const EAddressSource& e) {
        unavailable = e.what();
        throw;
    }
    host.Log("Read mac.txt");
    for (const std::string& note : notes)
        host.Log("Warning : " + note);
    ShowSourceAddress(host, source);
    if (source.Exhausted()) host.Log("Give me a MAC address");
}

void ShowSourceAddress(TMacExchangeHost& host, const TAddressSource& source) {
    const std::string address = source.IsOpen() ? source.Address() : std::string();
    host.ShowAddress(address.empty() ? "" : "MAC address = " + AddressText(address));
}

void SettleWithSource(TMacExchangeHost& host, TAddressSource& source, const TCheckResult& result) {
    try {
        source.Settle(result);
    } catch (const EAddressSource& e) {
        host.Log(std::string("Error : ") + e.what());
        host.ShowError(e.what());
    }
    ShowSourceAddress(host, source); // an address a device holds already is skipped
}

void NoteWithSource(TMacExchangeHost& host, TAddressSource& source, const std::string& address,
                    const std::string& event, const std::string& detail) {
    try {
        source.Note(address, event, detail);
    } catch (const EAddressSource& e) {
        host.Log(std::string("Error : ") + e.what());
        host.ShowError(e.what());
    }
}
