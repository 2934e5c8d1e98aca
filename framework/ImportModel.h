// One node of an import hierarchy: a bag of the source or the destination, its parent (the
// item whose bus it connects to) and its children. The nodes of one import are held through
// SmartPtr by the item maps, the root lists and their parents; a child does not own its
// parent.
#ifndef ZR_FRAMEWORK_IMPORTMODEL_H
#define ZR_FRAMEWORK_IMPORTMODEL_H

#include "framework/SysFrameworkLocal.h"
#include "kel/Noncopyable.h"

class SysFrameworkLocal::CvqImportHierarchyItem : public zr::kel::RefCountedThreadSafePolicy,
                                                  public zr::kel::Noncopyable {
public:
    using Children = std::vector<ImportNode>;

    // Holds one reference of the bag; no parent, no children.
    explicit CvqImportHierarchyItem(IvqSysPropertyBag4* bag) : bag_(ComAddRef(bag)) {}
    ~CvqImportHierarchyItem() override {
        if (bag_ != nullptr) bag_->Release();
    }

    // The fields, without a reference.
    IvqSysPropertyBag4* GetBag() const { return bag_; }
    CvqImportHierarchyItem* GetParent() const { return parent_; }
    // A copy of the children, in the order they were added.
    Children GetChildren() const { return children_; }
    // The children in place, for the walks.
    const Children& ChildList() const { return children_; }

    // Appends the child and makes this node its parent.
    void AddChild(const ImportNode& child) {
        children_.push_back(child);
        child->parent_ = this;
    }
    // Replaces the children: the current ones lose their parent, the new ones get this node.
    void SetChildren(const Children& children) {
        Children copy(children);
        for (const ImportNode& child : children_) child->parent_ = nullptr;
        children_.swap(copy);
        for (const ImportNode& child : children_) child->parent_ = this;
    }

private:
    IvqSysPropertyBag4* bag_;
    CvqImportHierarchyItem* parent_ = nullptr;
    Children children_;
};

#endif  // ZR_FRAMEWORK_IMPORTMODEL_H
