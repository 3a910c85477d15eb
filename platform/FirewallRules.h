#pragma once

#include <QString>

#include <memory>

namespace platform {

// Result codes of the firewall's object interfaces (32-bit, logged in hexadecimal). Failures have the top
// bit set; 0 and 1 are the two success codes.
enum FirewallResult : quint32 {
    FirewallOk = 0,                      // success
    FirewallFalse = 1,                   // success, with nothing done (apartment already set up, no more items)
    FirewallNotInitialized = 0x800401F0, // the calling thread has no apartment
    FirewallChangedMode = 0x80010106,    // the thread already runs another apartment model
    FirewallNoInterface = 0x80004002,    // an enumerated item is not a rule
    FirewallPointer = 0x80004003,        // no object given
    FirewallAccessDenied = 0x80070005,
    FirewallInvalidArgument = 0x80070057,
};

inline bool firewallSucceeded(quint32 result)
{
    return (result & 0x80000000u) == 0;
}

enum class FirewallAction { Block = 0, Allow = 1 };
enum class FirewallDirection { In = 1, Out = 2 };

// A firewall rule. What is not set here (protocol, ports, addresses, interfaces, profiles) means any.
struct FirewallRule
{
    QString name;
    QString applicationName;
    QString serviceName;
    QString grouping;
    FirewallAction action = FirewallAction::Allow;
    bool enabled = false;
    QString description;
    FirewallDirection direction = FirewallDirection::Out;
};

// The service restriction rule set as obtained from the firewall; each object is a fresh view that
// enumerates from the first rule.
class FirewallRuleSet
{
public:
    virtual ~FirewallRuleSet();
    // Next rule of the enumeration: FirewallOk with *rule filled, FirewallFalse when there are no more,
    // FirewallNoInterface for an item that is not a rule (skip it and go on), any other failure ends it.
    virtual quint32 nextRule(FirewallRule* rule) = 0;
    // Adds the rule; a null rule fails with FirewallPointer.
    virtual quint32 add(const FirewallRule* rule) = 0;
    // Removes the first rule of that name; a name that is not there changes nothing and succeeds.
    virtual quint32 remove(const QString& name) = 0;
};

class FirewallServiceRestriction
{
public:
    virtual ~FirewallServiceRestriction();
    virtual quint32 rules(std::unique_ptr<FirewallRuleSet>* rules) = 0;
};

class FirewallPolicy
{
public:
    virtual ~FirewallPolicy();
    virtual quint32 serviceRestriction(std::unique_ptr<FirewallServiceRestriction>* restriction) = 0;
};

// The system firewall's policy objects. Objects must be created on a thread that initialised its
// apartment; they are owned by the caller and used on that thread only. Results are FirewallResult codes;
// on failure the out-pointer is left null.
class FirewallRules
{
public:
    virtual ~FirewallRules();

    // Sets up the calling thread's multithreaded apartment: FirewallOk, FirewallFalse when it already is,
    // FirewallChangedMode when the thread runs another apartment model, or a failure.
    virtual quint32 initializeApartment() = 0;
    // Undoes one successful initializeApartment of the calling thread.
    virtual void uninitializeApartment() = 0;

    virtual quint32 createPolicy(std::unique_ptr<FirewallPolicy>* policy) = 0;
    // A new rule object with default properties.
    virtual quint32 createRule(std::unique_ptr<FirewallRule>* rule) = 0;
};

} // namespace platform
