// Read-only XML for scripts: "XmlDocument" loads an element tree from a stream, "XmlElement"
// shows one node of it with its name, text, attributes, parent and children.
#pragma once

#include <memory>
#include <vector>

#include "Engine/AstrelReference.h"

namespace Astrel3D {

class CElementChunk;
class CScripting;
class CXmlInterface;
class ReflectedClass;

class CXmlElement : public CBaseObject
{
public:
	// Over a node of a tree that the shared pointer keeps alive.
	CXmlElement(CXmlInterface* pInterface, std::shared_ptr<CElementChunk> pTree, CElementChunk* pNode, CXmlElement* pParent);
	// A free-standing element over a new, empty node.
	explicit CXmlElement(CXmlInterface* pInterface);
	~CXmlElement() override;
	ReflectedClass* GetReflectedClass() override;

	// Makes one object per child node, depth first.
	void UpdateCache();
	// Deletes the node's children. Objects shown them before become empty free-standing elements.
	void Clear();

	CElementChunk* GetNode() const { return m_pNode; }
	CXmlElement* GetParent() const { return m_pParent.GetPointer(); }
	const std::vector<Strong<CXmlElement>>& GetChildren() const { return m_Children; }

private:
	void Detach();

	CXmlInterface* m_pInterface;
	std::shared_ptr<CElementChunk> m_pTree;
	CElementChunk* m_pNode;
	Weak<CXmlElement> m_pParent;
	std::vector<Strong<CXmlElement>> m_Children;
};

class CXmlDocument : public CBaseObject
{
public:
	explicit CXmlDocument(CXmlInterface* pInterface) : m_pInterface(pInterface) {}
	ReflectedClass* GetReflectedClass() override;

	CXmlInterface* m_pInterface;
	Strong<CXmlElement> m_pRoot;
};

class CXmlInterface
{
public:
	// Registers "XmlDocument" and "XmlElement" into the facade's global namespace.
	explicit CXmlInterface(CScripting* pScripting);

	ReflectedClass* m_pDocumentClass = nullptr;
	ReflectedClass* m_pElementClass = nullptr;
};

}
