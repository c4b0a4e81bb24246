#include "focuser/CAlpacaFocuserDriver.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

#include "focuser/CAlpacaClient.h"

namespace vexalo {
namespace {

// What ConvertValue demands of an answer: None ignores the Value, Any takes whatever scalar
// arrives, and the others insist on their type. HasArguments uses the same names but matches only
// Bool, Int32 and String.
enum class ValueType { None, Bool, Int32, Double, String, Any };

// The property gets with a fixed mapping onto a GET of the device API.
struct MappedMember {
    std::string_view name;        // lower case
    std::string_view alpacaName;  // the device API member
    ValueType type;               // of a property, or of a method's result
};

// CallLocked compares these names with an already lowered member, so an upper-case letter here
// would never match. Only `link` has another name on the server. A property added here belongs in
// kKnownMembers too, or its put and method forms would be treated as unknown members.
constexpr MappedMember kProperties[] = {
    {"absolute", "absolute", ValueType::Bool},
    {"tempcompavailable", "tempcompavailable", ValueType::Bool},
    {"ismoving", "ismoving", ValueType::Bool},
    {"tempcomp", "tempcomp", ValueType::Bool},
    {"link", "connected", ValueType::Bool},
    {"maxstep", "maxstep", ValueType::Int32},
    {"maxincrement", "maxincrement", ValueType::Int32},
    {"position", "position", ValueType::Int32},
    {"temperature", "temperature", ValueType::Double},
};

// Members this driver knows, in any call kind; used to tell "not in that kind" from
// "pass it on to the server".
constexpr std::string_view kKnownMembers[] = {
    "absolute", "tempcompavailable", "ismoving", "tempcomp", "link", "maxstep", "maxincrement",
    "position", "temperature",       "dispose",  "halt",     "move", "action",
};

std::string ToLower(std::string_view text) {
    std::string lower(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

const char* KindName(MemberKind kind) {
    switch (kind) {
        case MemberKind::Method:
            return "method";
        case MemberKind::PropertyGet:
            return "property get";
        case MemberKind::PropertyPut:
            return "property put";
    }
    // Reached only when the value is none of the three enumerators handled above.
    return "call";
}

// Builds a result without a value; the `value` member keeps its default.
MemberCall Outcome(CallOutcome outcome, std::string detail) {
    MemberCall call;
    call.outcome = outcome;
    call.detail = std::move(detail);
    return call;
}

// Carries over outcome and detail but drops the JSON Value, so it suits answers that are not Ok.
MemberCall FromAnswer(AlpacaAnswer answer) {
    MemberCall call;
    call.outcome = answer.outcome;
    call.detail = std::move(answer.detail);
    return call;
}

// An integer Value that fits the 32 bits of the members' integers.
std::optional<std::int32_t> AsInt32(const nlohmann::json& value) {
    constexpr auto kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr auto kHighest = std::numeric_limits<std::int32_t>::max();
    // The unsigned case must come first: is_number_integer is also true for unsigned numbers, and
    // reading a huge one as int64 would wrap. For example 2147483648 is one above the highest
    // int32 and gives nullopt, while 2147483647 passes.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(kHighest)
                   ? std::optional(static_cast<std::int32_t>(number))
                   : std::nullopt;
    }
    // Only negative numbers from the parser get here. A floating-point number such as 100.0 fails
    // both tests and gives nullopt, even though it is whole.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= kLowest && number <= kHighest
                   ? std::optional(static_cast<std::int32_t>(number))
                   : std::nullopt;
    }
    return std::nullopt;
}

// The answer's Value as the member's type; Failed when it has another type.
MemberCall ConvertValue(AlpacaAnswer answer, ValueType type) {
    if (answer.outcome != CallOutcome::Ok) {
        return FromAnswer(std::move(answer));
    }
    const nlohmann::json& value = answer.value;
    MemberCall call;
    call.outcome = CallOutcome::Ok;
    switch (type) {
        case ValueType::None:
            return call;
        case ValueType::Bool:
            if (value.is_boolean()) {
                call.value = value.get<bool>();
                return call;
            }
            break;
        case ValueType::Int32:
            if (const auto number = AsInt32(value)) {
                call.value = *number;
                return call;
            }
            if (value.is_number()) {
                // A fraction or a number beyond 32 bits is no position: never clamped into one.
                return Outcome(CallOutcome::Failed, "the answer's Value " +
                                                        value.dump().substr(0, 40) +
                                                        " is not a whole number within 32 bits");
            }
            break;
        case ValueType::Double:
            if (value.is_number()) {
                call.value = value.get<double>();
                return call;
            }
            break;
        case ValueType::String:
            if (value.is_string()) {
                call.value = value.get<std::string>();
                return call;
            }
            break;
        case ValueType::Any:
            if (value.is_null()) {
                return call;
            }
            if (value.is_boolean()) {
                call.value = value.get<bool>();
                return call;
            }
            if (const auto number = AsInt32(value)) {
                call.value = *number;
                return call;
            }
            if (value.is_number()) {
                call.value = value.get<double>();
                return call;
            }
            if (value.is_string()) {
                call.value = value.get<std::string>();
                return call;
            }
            break;
    }
    const std::string dump = value.dump();
    return Outcome(CallOutcome::Failed,
                   "the answer's Value has the wrong type: " + dump.substr(0, 80));
}

// True when the arguments have exactly these types in this order. Nothing is converted: a string
// "5" does not pass as Int32. Callers rely on this before they use std::get and arguments[0].
bool HasArguments(const std::vector<DriverValue>& arguments,
                  std::initializer_list<ValueType> types) {
    // The equal count also keeps the index below within the vector.
    if (arguments.size() != types.size()) {
        return false;
    }
    std::size_t i = 0;
    for (const ValueType type : types) {
        const DriverValue& argument = arguments[i++];
        const bool matches =
            (type == ValueType::Bool && std::holds_alternative<bool>(argument)) ||
            (type == ValueType::Int32 && std::holds_alternative<std::int32_t>(argument)) ||
            (type == ValueType::String && std::holds_alternative<std::string>(argument));
        if (!matches) {
            return false;
        }
    }
    return true;
}

const char* BoolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::unique_ptr<IFocuserDriver> CAlpacaFocuserDriver::Create(const std::string& identifier,
                                                             const FocuserDriverOptions& options,
                                                             std::string& reason) {
    // The parser gets `reason` by reference, so nothing is written to it here on failure.
    const std::optional<AlpacaIdentifier> address = ParseAlpacaIdentifier(identifier, reason);
    if (!address) {
        return nullptr;
    }
    const std::string server = identifier.substr(0, identifier.find('/', 9));
    auto client = std::make_unique<CAlpacaClient>(address->host, address->port, options.timeout);

    // The cheapest question comes first: a server that is silent costs one failed request, and the
    // device list is asked for only once version 1 is known to be offered.
    const AlpacaAnswer versions = client->Get("/management/apiversions");
    if (versions.outcome != CallOutcome::Ok) {
        reason = "the Alpaca server " + server + " does not answer: " + versions.detail;
        return nullptr;
    }
    const bool speaksV1 =
        versions.value.is_array() && std::any_of(versions.value.begin(), versions.value.end(),
                                                 [](const nlohmann::json& v) { return v == 1; });
    if (!speaksV1) {
        reason = "the Alpaca server " + server + " does not offer API version 1";
        return nullptr;
    }

    const AlpacaAnswer devices = client->Get("/management/v1/configureddevices");
    if (devices.outcome != CallOutcome::Ok || !devices.value.is_array()) {
        reason = "the Alpaca server " + server + " does not list its devices: " +
                 (devices.outcome != CallOutcome::Ok ? devices.detail : "the answer is no list");
        return nullptr;
    }
    // The shape of each entry is tested before it is read, because `get` throws on a wrong type.
    // An entry that is malformed is skipped, not treated as an error. The number is compared as 64
    // bits, so a large one cannot be cut down to a false match.
    const bool found =
        std::any_of(devices.value.begin(), devices.value.end(), [&](const nlohmann::json& d) {
            if (!d.is_object()) {
                return false;
            }
            const auto type = d.find("DeviceType");
            const auto number = d.find("DeviceNumber");
            return type != d.end() && type->is_string() &&
                   ToLower(type->get<std::string>()) == "focuser" && number != d.end() &&
                   number->is_number_unsigned() &&
                   number->get<std::uint64_t>() == address->deviceNumber;
        });
    if (!found) {
        reason = "the Alpaca server " + server + " has no focuser number " +
                 std::to_string(address->deviceNumber);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique. The client that made the
    // checks is handed on, so the first call needs no new one.
    return std::unique_ptr<IFocuserDriver>(
        new CAlpacaFocuserDriver(identifier, *address, options, std::move(client)));
}

CAlpacaFocuserDriver::CAlpacaFocuserDriver(std::string identifier, AlpacaIdentifier address,
                                           const FocuserDriverOptions& options,
                                           std::unique_ptr<CAlpacaClient> client)
    : m_identifier(std::move(identifier)),
      m_address(std::move(address)),
      m_options(options),
      m_client(std::move(client)) {}

// Defined here, where CAlpacaClient is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
CAlpacaFocuserDriver::~CAlpacaFocuserDriver() = default;

MemberCall CAlpacaFocuserDriver::Call(std::string_view member, MemberKind kind,
                                      const std::vector<DriverValue>& arguments) {
    // Held for the whole request, so a second caller may wait through the first one's time-outs.
    // The mutex is not recursive: code below must use CallLocked and the helpers, never Call.
    const std::lock_guard lock(m_mutex);
    return CallLocked(ToLower(member), kind, arguments);
}

// Expects the mutex held and `member` in lower case. Members with a fixed form are handled per
// kind first; what is left is either a known member in the wrong kind, answered without a request,
// or an unknown name that may be passed on to the server.
MemberCall CAlpacaFocuserDriver::CallLocked(const std::string& member, MemberKind kind,
                                            const std::vector<DriverValue>& arguments) {
    if (kind == MemberKind::PropertyGet) {
        for (const MappedMember& property : kProperties) {
            if (property.name == member) {
                if (!arguments.empty()) {
                    return Outcome(CallOutcome::Failed, "a property get takes no arguments");
                }
                return ConvertValue(Client().Get(DevicePath(property.alpacaName)), property.type);
            }
        }
    } else if (kind == MemberKind::PropertyPut) {
        if (member == "link" || member == "tempcomp") {
            if (!HasArguments(arguments, {ValueType::Bool})) {
                return Outcome(CallOutcome::Failed, member + " is put with one Boolean");
            }
            // HasArguments has proved there is exactly one bool, so neither the index nor std::get
            // can fail.
            const bool value = std::get<bool>(arguments[0]);
            if (member == "link") {
                return Link(value);
            }
            return ConvertValue(
                Client().Put(DevicePath("tempcomp"), {{"TempComp", BoolText(value)}}),
                ValueType::None);
        }
    } else {
        if (member == "dispose" || member == "halt") {
            if (!arguments.empty()) {
                return Outcome(CallOutcome::Failed, member + " takes no arguments");
            }
            if (member == "dispose") {
                return Dispose();
            }
            return ConvertValue(Client().Put(DevicePath("halt"), {}), ValueType::None);
        }
        if (member == "move") {
            if (!HasArguments(arguments, {ValueType::Int32})) {
                return Outcome(CallOutcome::Failed, "move takes one 32-bit integer");
            }
            const std::string position = std::to_string(std::get<std::int32_t>(arguments[0]));
            return ConvertValue(Client().Put(DevicePath("move"), {{"Position", position}}),
                                ValueType::None);
        }
        if (member == "action") {
            if (!HasArguments(arguments, {ValueType::String, ValueType::String})) {
                return Outcome(CallOutcome::Failed, "action takes two strings");
            }
            // Unlike the other methods here, an action must answer with a string; a null Value
            // makes the call Failed.
            return ConvertValue(Client().Put(DevicePath("action"),
                                             {{"Action", std::get<std::string>(arguments[0])},
                                              {"Parameters", std::get<std::string>(arguments[1])}}),
                                ValueType::String);
        }
    }

    // Known names stop here: a method call of `position`, for instance, gives NotFound with
    // "position has no method form" and does not reach the server.
    const bool known = std::find(std::begin(kKnownMembers), std::end(kKnownMembers), member) !=
                       std::end(kKnownMembers);
    if (known) {
        return Outcome(CallOutcome::NotFound,
                       member + " has no " + std::string(KindName(kind)) + " form");
    }
    // The name becomes part of the URL path, so only the letters a to z go through; a slash, digit
    // or question mark ends the call as NotFound. Puts and calls with arguments are refused as
    // well, since the form field names for an unknown member are not known here.
    const bool plainName =
        !member.empty() && std::all_of(member.begin(), member.end(),
                                       [](unsigned char c) { return c >= 'a' && c <= 'z'; });
    if (!plainName || kind == MemberKind::PropertyPut || !arguments.empty()) {
        return Outcome(CallOutcome::NotFound, "no member " + member + " as a " + KindName(kind) +
                                                  (arguments.empty() ? "" : " with arguments"));
    }
    AlpacaAnswer answer = kind == MemberKind::PropertyGet ? Client().Get(DevicePath(member))
                                                          : Client().Put(DevicePath(member), {});
    // The type an unknown member should have is not known, so any scalar or null is accepted.
    return ConvertValue(std::move(answer), ValueType::Any);
}

MemberCall CAlpacaFocuserDriver::Link(bool connect) {
    if (connect) {
        // A device connected by someone else already stays connected on Dispose. A failing
        // read ends the call, so that a silent server costs one time-out, not two.
        const MemberCall state =
            ConvertValue(Client().Get(DevicePath("connected")), ValueType::Bool);
        if (state.outcome != CallOutcome::Ok) {
            return state;
        }
        // Success without touching m_weConnected: it stays false if another client made the
        // connection, and stays true if an earlier call of this driver did.
        if (state.value == DriverValue{true}) {
            return Outcome(CallOutcome::Ok, {});
        }
    }
    MemberCall call = ConvertValue(
        Client().Put(DevicePath("connected"), {{"Connected", BoolText(connect)}}), ValueType::None);
    // The flag follows a successful put only. After a failed one it keeps its old value, so
    // Dispose still disconnects a device whose disconnection by Link failed.
    if (call.outcome == CallOutcome::Ok) {
        m_weConnected = connect;
    }
    return call;
}

MemberCall CAlpacaFocuserDriver::Dispose() {
    MemberCall call = Outcome(CallOutcome::Ok, {});
    // Uses m_client directly, because Client() would create a client just to throw it away. A
    // second Dispose finds the flag false and succeeds without a request.
    if (m_weConnected && m_client) {
        call = ConvertValue(m_client->Put(DevicePath("connected"), {{"Connected", "false"}}),
                            ValueType::None);
    }
    // Cleared even when the disconnect failed; the caller gets that failure as the result, and a
    // later Dispose does not try again.
    m_weConnected = false;
    m_client.reset();
    return call;
}

// Makes the client anew after Dispose. The reference is valid until the next Dispose, so it must
// not be kept beyond a call.
CAlpacaClient& CAlpacaFocuserDriver::Client() {
    if (!m_client) {
        m_client =
            std::make_unique<CAlpacaClient>(m_address.host, m_address.port, m_options.timeout);
    }
    return *m_client;
}

// The member is expected in lower case and free of characters special to URLs; for device 0 and
// "move" the path is /api/v1/focuser/0/move.
std::string CAlpacaFocuserDriver::DevicePath(std::string_view alpacaMember) const {
    return "/api/v1/focuser/" + std::to_string(m_address.deviceNumber) + "/" +
           std::string(alpacaMember);
}

}  // namespace vexalo
