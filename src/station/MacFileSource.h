#pragma once
// The address source of a station on its own: mac.txt in a folder, and the production
// record mac-record.csv beside it.
//
// Reserve: the "reserved" line goes to the record and is flushed, then mac.txt is advanced
// and flushed, so an address skipped by a crash is in the record as reserved with no
// outcome. Finish: a spent address gets its outcome line; a give-back is recorded first
// and then mac.txt gets its old digits back, so a record that cannot be written leaves the
// address skipped rather than reused without a trace.
#include <memory>
#include <string>

#include "station/AddressSource.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"

class TMacFileSource : public TAddressSource {
public:
    // folder/name is the MAC file; the record lies beside it. `record` off is for measuring
    // what the record costs; a station always keeps one.
    explicit TMacFileSource(std::string folder, TMacFileIo io = TMacFileIo::System(), bool record = true,
                            std::string name = TMacFile::kFileName);
    ~TMacFileSource() override;

    std::vector<std::string> Open() override;
    void Close() override;
    bool IsOpen() const override { return file_.IsOpen(); }

    std::string Address() const override { return file_.IsOpen() ? file_.Address() : std::string(); }
    const std::string& Data() const override { return file_.Contents(); }
    bool Exhausted() const override { return file_.Exhausted(); }

    void Reserve(const TExchangePlace& place) override;
    bool Reserved() const override { return file_.Reserved(); }
    void Finish(const TExchangeResult& result) override;
    void Note(const std::string& address, const std::string& event, const std::string& detail) override;

    const TMacFile& File() const { return file_; }
    const std::string& Folder() const { return folder_; }

private:
    void Record(const std::string& event, size_t sent, const std::string& detail, const std::string& address);

    std::string folder_;
    std::string name_;
    TMacFile file_;
    TProductionRecord record_;
    bool recordOn_;
    TExchangePlace place_;
};
