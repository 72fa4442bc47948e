// Owners of the nodes a parse step holds before a node takes them over: they are deleted when
// the step gives up, by returning early or by an exception passing through.
#pragma once

#include <cstddef>
#include <utility>

#include "common/container/vector.h"
#include "common/parser/formula/mathvalue.h"

namespace ZELM::Common::Parser::Formula {

class NodeGuard
{
public:
    explicit NodeGuard(MathValue* node = nullptr) : mNode(node) {}
    ~NodeGuard() { delete mNode; }
    NodeGuard(const NodeGuard&) = delete;
    NodeGuard& operator=(const NodeGuard&) = delete;

    MathValue* get() const { return mNode; }
    // Hands the node on; the guard holds nothing afterwards.
    MathValue* release()
    {
        MathValue* node = mNode;
        mNode = nullptr;
        return node;
    }
    void reset(MathValue* node = nullptr)
    {
        delete mNode;
        mNode = node;
    }

private:
    MathValue* mNode;
};

// The nodes of a vector from position `from` on, until they have been handed to a node.
class NodeListGuard
{
public:
    explicit NodeListGuard(Container::Vector<MathValue*>& nodes, std::size_t from = 0) : mNodes(nodes), mFrom(from) {}
    ~NodeListGuard()
    {
        if (mArmed)
            deleteNodes();
    }
    NodeListGuard(const NodeListGuard&) = delete;
    NodeListGuard& operator=(const NodeListGuard&) = delete;

    void release() { mArmed = false; }
    // Deletes the guarded nodes now and takes them off the vector.
    void deleteNodes()
    {
        while (mNodes.size() > mFrom) {
            delete mNodes.back();
            mNodes.pop_back();
        }
    }

private:
    Container::Vector<MathValue*>& mNodes;
    std::size_t mFrom;
    bool mArmed = true;
};

// createMathValue for a call node that takes over the guarded arguments (and receiver): they are
// the node's once it exists. A node whose argument list could not be laid out would call nothing
// at evaluation: it is deleted with them and the answer is null (the list notes it when memory
// ran out).
template <typename Node, typename... Args>
MathValue* createCallNode(NodeListGuard& arguments, NodeGuard* receiver, const SharedPtr<Memory::Allocator>& allocator,
                          Args&&... args)
{
    Node* call = createMathValue<Node>(allocator, std::forward<Args>(args)...);
    if (!call)
        return nullptr;
    arguments.release();
    if (receiver)
        receiver->release();
    if (call->getCall().getArgumentList().isValid())
        return call;
    delete call;
    return nullptr;
}

} // namespace ZELM::Common::Parser::Formula
