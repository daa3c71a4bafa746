// Two small packages with BLF readers of their own: a consumer ID with the package IDs it
// takes, and the custom model name.
#ifndef CONSUMERIDCUSTOMMODEL_H
#define CONSUMERIDCUSTOMMODEL_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ErdFamilyPackage.h"

// One consumer: CID and its PID list. Its words go into the one consumer-ID package that the
// extended reserved data packs for all consumers.
class CConsumerID : public TErdFamilyPackage<CConsumerID, ERD_CONSUMER_ID>
{
public:
    CConsumerID();
    CConsumerID(const CConsumerID& other);
    ~CConsumerID() override;

    // Empties the PID list; the record stays.
    void Reset() override;
    // CID sets the consumer ID (a later line replaces it), PID appends; any other line before
    // End_Consumer_ID fails the block.
    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override; // 8 + 4 per PID
    // CID tag, PID count, PID tags; sets no package id.
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    virtual CConsumerID& operator=(const CConsumerID& other);
    using CErdBase::operator=;

    const std::string& GetCID() const { return GetValues()[0]; }
    void SetCID(const std::string& sCid) { GetValues()[0] = sCid; }
    std::vector<std::string>& PidList() { return m_Pids; }
    const std::vector<std::string>& PidList() const { return m_Pids; }

private:
    std::vector<std::string> m_Pids;
};

// The custom model name, packed as its length and at most 32 characters.
class CCustModel : public TErdFamilyPackage<CCustModel, ERD_CUST_MODEL>
{
public:
    static const std::uint32_t MAX_MODEL_LENGTH = 32;

    CCustModel();
    CCustModel(const CCustModel& other);
    ~CCustModel() override;

    // Model sets the name (a later line replaces it); any other line before End_Custom_Model
    // fails the block.
    bool ParseBlf(std::istream& in, std::string line) override;
    bool WriteBlf(std::ostream& out, bool flag) override;
    std::uint32_t PackageSize() override;
    std::uint32_t ToPackage(CReservedPackageData& package) override;
    using CErdBase::operator=;

    const std::string& GetModel() const { return GetValues()[0]; }
    void SetModel(const std::string& sModel) { GetValues()[0] = sModel; }

};

typedef CCustModel CCustomModel;

#endif // CONSUMERIDCUSTOMMODEL_H
