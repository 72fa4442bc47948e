// The debugger protocol in one place: message identifiers, the protocol version, the result codes
// of the replies and the request description texts.
#pragma once

#include <cstdint>

namespace ZELM::Common::Debugger::Protocol {

// The version this server speaks; a client identifies itself with it.
inline constexpr std::uint32_t PROTOCOL_VERSION = 2;

// Message type identifiers. A reply carries its request's identifier plus 1. 0x1000001,
// 0x1000015, 0x1000018, 0x1000019 and 0x1000023 are not used.
enum MessageTypeID : std::uint32_t
{
    breakpointStateMessage = 0x1000000,
    moduleDisconnectForcedMessage = 0x1000002,
    connectModuleMessage = 0x1000003,
    connectModuleReply = 0x1000004,
    disconnectModuleMessage = 0x1000005,
    disconnectModuleReply = 0x1000006,
    registerObjectGroupMessage = 0x1000007,
    registerObjectTypeMessage = 0x1000008,
    unregisterObjectTypeMessage = 0x1000009,
    registerObjectInstanceMessage = 0x100000A,
    unregisterObjectInstanceMessage = 0x100000B,
    getHistoryMessage = 0x100000C,
    getHistoryReply = 0x100000D,
    clientInfo = 0x100000E,
    clientInfoReply = 0x100000F,
    getVariableMessage = 0x1000010,
    getVariableReply = 0x1000011,
    setVariableMessage = 0x1000012,
    setVariableReply = 0x1000013,
    setBreakpointClientMessage = 0x1000014,
    setBreakpointObjectInstanceMessage = 0x1000016,
    setBreakpointObjectInstanceReply = 0x1000017,
    setBreakpointMessage = 0x100001A,
    setBreakpointReply = 0x100001B,
    setBreakpointConditionMessage = 0x100001C,
    setBreakpointConditionReply = 0x100001D,
    makeStepMessage = 0x100001E,
    continueMessage = 0x100001F,
    setWatchMessage = 0x1000020,
    setWatchReply = 0x1000021,
    moduleShutdownMessage = 0x1000022,
    callRPCMessage = 0x1000024,
    callRPCReply = 0x1000025,
    registerNetworkStreamMessage = 0x1000026,
    registerNetworkStreamReply = 0x1000027,
    askDataNetworkStreamMessage = 0x1000028,
    updateDataNetworkStreamMessage = 0x1000029,
    deregisterNetworkStreamMessage = 0x100002A,
    deregisterNetworkStreamReply = 0x100002B
};

// The invalid identifier of every kind of debugged object.
inline constexpr std::uint32_t INVALID_ID = 0xFFFFFFFFu;

// The resultCode of a reply. 0 is success in every reply. The module-scoped requests share their
// first three checks; the codes behind them mean what each reply's own checks say, so several
// names share a value.
enum ResultCode : std::uint8_t
{
    RESULT_SUCCESS = 0,
    // The shared checks: the module is unknown, this client does not hold it, the module does not
    // know the object instance or breakpoint instance named.
    RESULT_UNKNOWN_MODULE = 1,
    RESULT_NOT_CONNECTED = 2,
    RESULT_UNKNOWN_OBJECT = 3,
    // getVariableReply, setVariableReply, setWatchReply: the variable is unknown.
    RESULT_UNKNOWN_VARIABLE = 4,
    // setBreakpointReply, setBreakpointObjectInstanceReply: the flag has the value asked for already.
    RESULT_SAME_VALUE = 4,
    // setBreakpointConditionReply: the formula is not of type bool; the document could not be read.
    RESULT_CONDITION_NOT_BOOL = 4,
    RESULT_CONDITION_UNREADABLE = 5,
    // setVariableReply: the variable refused the write.
    RESULT_WRITE_REFUSED = 5,
    // setWatchReply: the variable is watched (or not) as asked already.
    RESULT_SAME_WATCH = 5,
    // connectModuleReply: another client holds the module; this client holds it already. An
    // unknown or unattached module is RESULT_UNKNOWN_MODULE.
    RESULT_HELD_BY_OTHER = 2,
    RESULT_HELD_ALREADY = 3,
    // clientInfoReply: the client speaks another protocol version.
    RESULT_WRONG_VERSION = 1,
    // registerNetworkStreamReply, deregisterNetworkStreamReply: the registry refused.
    RESULT_STREAM_REFUSED = 1
};

// The description texts that a request's reader names in its failure reports.
namespace Description {
inline constexpr const char* clientInfo =
    "clientInfo: { string:ComputerName; string:UserName, uint32:protocolVersion }";
inline constexpr const char* connectModuleMessage =
    "connectModuleMessage: { string:moduleName; uint32:moduleVersion; bool:forceConnect }";
inline constexpr const char* disconnectModuleMessage = "disconnectModuleMessage: { uint32:moduleID }";
inline constexpr const char* getHistoryMessage = "getHistoryMessage: { uint32:moduleID, uint32:objectInstanceID }";
inline constexpr const char* getVariableMessage =
    "getVariableMessage: { uint32:moduleID; uint32:objInstanceID; uint32:variableID;}";
inline constexpr const char* setVariableMessage =
    "setVariableMessage: { uint32:moduleID; uint32:objInstanceID; uint32:variableID; uint08[]:Data}";
inline constexpr const char* setBreakpointObjectInstanceMessage =
    "setBreakpointObjectInstanceMessage: { uint32:ModuleID, uint32:ObjectInstanceID, bool:newValue }";
inline constexpr const char* setBreakpointMessage =
    "setBreakpointMessage: { uint32:moduleID; uint32:breakpointInstanceID; bool:newValue }";
inline constexpr const char* setBreakpointConditionMessage =
    "setBreakpointConditionMessage: { uint32:moduleID; uint32:breakpointInstanceID; uint08[]:conditionStream }";
inline constexpr const char* makeStepMessage =
    "makeStepMsgHandler: { bool:objectInstanceFilter, uint32:breakpointTypeFilterID }";
inline constexpr const char* setWatchMessage =
    "setWatchMessage: { uint32:moduleID; uint32:objInstanceID; uint32:variableID, bool:newFlag }";
inline constexpr const char* registerNetworkStreamMessage =
    "registerNetworkStreamMessage: { String:networkStreamName, uint32:networkStreamID, uint32:networkStreamLength }";
inline constexpr const char* updateDataNetworkStreamMessage =
    "updateDataNetworkStreamMessage: { uint32:networkStreamID, dataStream:NetworkStream }";
inline constexpr const char* deregisterNetworkStreamMessage =
    "deregisterNetworkStreamMessage: { uint32:networkStreamID }";
} // namespace Description

} // namespace ZELM::Common::Debugger::Protocol
