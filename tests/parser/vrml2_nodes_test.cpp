// The nine nodes: defaults, fields read once or several times, checks, and deep copies.
#include <gtest/gtest.h>

#include <string>

#include "common/parser/vrml2/appearancenode.h"
#include "common/parser/vrml2/boxnode.h"
#include "common/parser/vrml2/coordinateprop.h"
#include "common/parser/vrml2/indexedfacesetnode.h"
#include "common/parser/vrml2/inlinenode.h"
#include "common/parser/vrml2/shapenode.h"
#include "common/parser/vrml2/switchnode.h"
#include "common/parser/vrml2/transformnode.h"
#include "support/trackingallocator.h"
#include "vrml2testing.h"

using namespace ZelmTest;
using Vec3f = Math::Vec3<float>;

namespace {

class VRML2Nodes : public VRML2Test
{
protected:
    // Builds a node with its defaults on the global allocator; the returned pointer deletes it, so
    // the library must still be open then.
    template <typename T> std::unique_ptr<T> make()
    {
        return std::unique_ptr<T>(new (Interface::getGlobalAllocator()) T());
    }
};

TEST_F(VRML2Nodes, TypesNamesAndDefaults)
{
    // The type numbers are not unique across nodes: Appearance and Coordinate are both 1, so mType
    // identifies a node only together with its kind.
    EXPECT_EQ(make<AppearanceNode>()->mType, 1);
    EXPECT_STREQ(make<AppearanceNode>()->getName(), "Appearance");
    EXPECT_EQ(make<AppearanceNode>()->mMaterial, nullptr);

    auto box = make<BoxNode>();
    EXPECT_EQ(box->mType, 0);
    EXPECT_STREQ(box->getName(), "Box");
    EXPECT_EQ(box->mSize, Vec3f(2, 2, 2));
    EXPECT_EQ(box->mSize.mW, 0.0f);

    auto coordinate = make<CoordinateProp>();
    EXPECT_EQ(coordinate->mType, 1);
    EXPECT_STREQ(coordinate->getName(), "Coordinate");
    EXPECT_TRUE(coordinate->mPoint.empty());

    // release() hands over both nodes as plain pointers so that one loop can check them; owned
    // takes each back and frees it, even when a check fails.
    for (SceneNode* node : {static_cast<SceneNode*>(make<GroupNode>().release()),
                            static_cast<SceneNode*>(make<InlineNode>().release())}) {
        std::unique_ptr<SceneNode> owned(node);
        const bool group = node->mType == SCENENODE_GROUP;
        EXPECT_STREQ(node->getName(), group ? "Group" : "Inline");
        EXPECT_EQ(node->mParent, nullptr);
        // The cast must follow mType, because the box size is read through the concrete class and
        // not through SceneNode.
        const Vec3f size = group ? static_cast<GroupNode*>(node)->mBBoxSize : static_cast<InlineNode*>(node)->mBBoxSize;
        EXPECT_EQ(size, Vec3f(-1, -1, -1));
    }
    EXPECT_EQ(make<InlineNode>()->mType, 12);

    auto faces = make<IndexedFaceSetNode>();
    EXPECT_EQ(faces->mType, 5);
    EXPECT_STREQ(faces->getName(), "IndexedFaceSet");
    EXPECT_TRUE(faces->mCcw && faces->mColorPerVertex && faces->mConvex && faces->mNormalPerVertex && faces->mSolid);
    EXPECT_EQ(faces->mCreaseAngle, 0.0f);
    EXPECT_EQ(faces->mCoord, nullptr);

    auto shape = make<ShapeNode>();
    EXPECT_EQ(shape->mType, 25);
    EXPECT_STREQ(shape->getName(), "Shape");

    auto choice = make<SwitchNode>();
    EXPECT_EQ(choice->mType, 29);
    EXPECT_STREQ(choice->getName(), "Switch");
    EXPECT_EQ(choice->mWhichChoice, 0);

    auto transform = make<TransformNode>();
    EXPECT_EQ(transform->mType, 33);
    EXPECT_STREQ(transform->getName(), "Transform");
    EXPECT_EQ(transform->mRotation.axis, Vec3f(0, 0, 1));
    EXPECT_EQ(transform->mRotation.angle, 0.0f);
    EXPECT_EQ(transform->mScaleOrientation.axis, Vec3f(0, 0, 1));
    // The identity rotation, with the real part first. memcmp compares the bytes of all four
    // floats, so even a negative zero would count as a difference.
    const float quaternion[4] = {1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(transform->mQuaternion, quaternion, sizeof quaternion), 0);
    EXPECT_EQ(transform->mScale, Vec3f(1, 1, 1));
    EXPECT_EQ(transform->mBBoxSize, Vec3f(-1, -1, -1));
}

// Fields holding one value are overwritten when they appear again, while list fields grow with
// each appearance. The test reads the four top-level nodes by their position in the text.
TEST_F(VRML2Nodes, FieldsReadOnceOrSeveralTimes)
{
    std::unique_ptr<SceneNode> root = parseScene(
        "Shape { geometry Box { size 1 1 1 size 2,2,2 } geometry Box { size 0 0 0 } }\n"
        "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 1 2 3, 4 5 6 ] point 7 8 9 point [ ] }\n"
        "  coordIndex [ 0 1 2 -1 ] coordIndex 0 ccw FALSE solid TRUE creaseAngle 0.5 colorIndex [ ] } }\n"
        "Transform { rotation 0 1 0 1.5708 quaternion 0 0 0 1 scale 1 2 3 translation 4 5 6 center 7 8 9 }\n"
        "Switch { choice [ Group { children [ ] } ] }\n");
    // The second geometry replaces the first (which is freed), the second size the first.
    const auto* box = static_cast<const BoxNode*>(childAt<ShapeNode>(root, 0)->mGeometry);
    EXPECT_EQ(box->mSize, Vec3f(0, 0, 0));

    const auto* faces = static_cast<const IndexedFaceSetNode*>(childAt<ShapeNode>(root, 1)->mGeometry);
    const auto& points = static_cast<const CoordinateProp*>(faces->mCoord)->mPoint;
    // The three point fields add up: two points in brackets, one without brackets and none from
    // the empty list. So 7 8 9 ends up at index 2.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], Vec3f(1, 2, 3));
    EXPECT_EQ(points[2], Vec3f(7, 8, 9));
    // A value without brackets is appended too, so the lone 0 follows the closing -1.
    EXPECT_EQ(faces->mCoordIndex, (Container::Vector<int>({0, 1, 2, -1, 0}, Interface::getGlobalAllocator())));
    EXPECT_FALSE(faces->mCcw);
    EXPECT_EQ(faces->mCreaseAngle, 0.5f);

    const auto* transform = childAt<TransformNode>(root, 2);
    EXPECT_EQ(transform->mRotation.axis, Vec3f(0, 1, 0));
    EXPECT_EQ(transform->mRotation.angle, 1.5708f);
    // Kept in the order of the file and apart from mRotation, which still holds its own axis and
    // angle although both fields were given.
    const float quaternion[4] = {0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(transform->mQuaternion, quaternion, sizeof quaternion), 0);
    EXPECT_EQ(transform->mScale, Vec3f(1, 2, 3));
    EXPECT_EQ(transform->mTranslation, Vec3f(4, 5, 6));
    EXPECT_EQ(transform->mCenter, Vec3f(7, 8, 9));

    const auto* choice = childAt<SwitchNode>(root, 3);
    // The scene leaves whichChoice out, so the default of 0 must survive the parse.
    EXPECT_EQ(choice->mWhichChoice, 0);
    ASSERT_EQ(choice->mChoice.size(), 1u);
    // Nodes in a choice list get the Switch as their parent, just as children get their group.
    EXPECT_EQ(choice->mChoice[0]->mParent, choice);
}

TEST_F(VRML2Nodes, CoordIndexIsCheckedOnlyAgainstCoordinates)
{
    // Without a Coordinate there is no point count to compare with, so 9 and -7 are accepted and
    // stored as they are.
    std::unique_ptr<SceneNode> root = parseScene("Shape { geometry IndexedFaceSet { coordIndex [ 0 9 -7 ] } }\n");
    const auto* faces = static_cast<const IndexedFaceSetNode*>(childAt<ShapeNode>(root, 0)->mGeometry);
    EXPECT_EQ(faces->mCoordIndex.size(), 3u);
    // With three points the indices 0 to 2 are in range, and the closing -1 must not be taken for
    // a bad index.
    EXPECT_NO_THROW(parseScene("Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }"
                               " coordIndex [ 0 1 2 -1 ] } }\n"));
}

// The source tree covers the ways a node holds others: children, appearance, geometry, coordinates
// and choices. Each must be copied, not shared, or deleting both trees would free a node twice.
TEST_F(VRML2Nodes, ClonesAreDeepOnTheGivenAllocatorAndOwnTheirChildren)
{
    std::unique_ptr<SceneNode> root = parseScene("Transform { children [ Shape { appearance Appearance { texture Group "
                                                 "{ children [ ] } } geometry IndexedFaceSet {\n"
                                                 "  coord Coordinate { point [ 0 0 0 ] } coordIndex [ 0 ] } } Switch { "
                                                 "choice [ Group { children [ ] } ] } ] }\n");
    const auto* source = childAt<TransformNode>(root, 0);
    // The shared pointer owns the allocator. The plain pointer is kept for the count at the end
    // and stays valid because allocator lives until the function returns.
    auto* tracking = new TrackingAllocator();
    const SharedPtr<Memory::Allocator> allocator(tracking);
    {
        std::unique_ptr<SceneNode> copy(source->clone(allocator));
        // The root of the copy keeps the parent pointer of its source, but that parent does not
        // list it as a child. The unique_ptr therefore owns the copy.
        EXPECT_EQ(copy->mParent, source->mParent);
        EXPECT_EQ(copy->getMemoryAllocator(), allocator);
        const auto* transform = static_cast<const TransformNode*>(copy.get());
        ASSERT_EQ(transform->mChildren.size(), 2u);
        // Below the root the parent pointers must lead into the copy; left unchanged, they would
        // dangle once the source is deleted.
        for (const SceneNode* child : transform->mChildren) {
            EXPECT_EQ(child->mParent, transform);
            EXPECT_EQ(child->getMemoryAllocator(), allocator);
        }
        const auto* shape = static_cast<const ShapeNode*>(transform->mChildren[0]);
        const auto* faces = static_cast<const IndexedFaceSetNode*>(shape->mGeometry);
        EXPECT_NE(faces, static_cast<const ShapeNode*>(source->mChildren[0])->mGeometry);
        EXPECT_EQ(faces->mCoord->getMemoryAllocator(), allocator);
        // Lists inside a node must move to the given allocator as well, not just the nodes
        // themselves.
        EXPECT_EQ(faces->mCoordIndex.getAllocator(), allocator);
        EXPECT_EQ(static_cast<const CoordinateProp*>(faces->mCoord)->mPoint.size(), 1u);
        const auto* choice = static_cast<const SwitchNode*>(transform->mChildren[1]);
        EXPECT_EQ(choice->mChoice[0]->mParent, choice);
        // Frees the original tree, so source dangles from here on. shape, faces and choice point
        // into the copy and remain usable.
        root.reset();
        // The copy outlives its source.
        EXPECT_EQ(static_cast<const CoordinateProp*>(faces->mCoord)->mPoint[0], Vec3f(0, 0, 0));
    }
    // Counted after the inner scope has destroyed the copy: zero means that every block taken from
    // this allocator was returned to it.
    EXPECT_EQ(tracking->live(), 0);
}

} // namespace
