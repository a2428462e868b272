/*
 * Exposes element trees read from streams to scripts as two reflected classes, XmlElement and
 * XmlDocument. A document's load parses a stream into a tree of element chunks and wraps the root
 * chunk in a CXmlElement. UpdateCache then builds a wrapper for every element child, recursively.
 * Each wrapper shares ownership of the whole tree through m_pTree and points at its own node and
 * at its parent wrapper. The native functions recover the wrapper from the script's 'this' and
 * read its node directly, and CXmlInterface's constructor registers them all with itself as the
 * user pointer they turn back into the interface.
 */
#include "Scripting/XmlInterface.h"

#include <cstdlib>
#include <cstring>

#include "Engine/Chunk.h"
#include "Engine/Scripting.h"

namespace Astrel3D {

// Wraps one node of an existing tree. The shared tree pointer keeps the whole tree alive while any
// wrapper of it lives, and pParent is a plain pointer to the wrapper that cached this one.
CXmlElement::CXmlElement(CXmlInterface* pInterface, std::shared_ptr<CElementChunk> pTree, CElementChunk* pNode, CXmlElement* pParent)
	: m_pInterface(pInterface), m_pTree(std::move(pTree)), m_pNode(pNode), m_pParent(pParent)
{
}

// Makes a standalone element whose fresh empty chunk is both its tree and its own node, with no
// parent.
CXmlElement::CXmlElement(CXmlInterface* pInterface) : m_pInterface(pInterface), m_pTree(std::make_shared<CElementChunk>()), m_pNode(m_pTree.get())
{
}

CXmlElement::~CXmlElement() = default;

// Scripts see this object as the class that the interface's constructor registered as XmlElement.
ReflectedClass* CXmlElement::GetReflectedClass()
{
	return m_pInterface->m_pElementClass;
}

// Rebuilds the wrapper list from the node's chunk children, skipping null entries and any chunk
// whose kind is not CHUNK_ELEMENT. It recurses, so every element below gets a wrapper, and each
// call discards the wrappers built by an earlier call.
void CXmlElement::UpdateCache()
{
	m_Children.clear();
	for (CChunk* pChild : m_pNode->m_Children)
	{
		if (!pChild || pChild->m_uiKind != CHUNK_ELEMENT)
			continue;
		// Children share m_pTree, so a child wrapper keeps the whole tree alive, not just its own
		// subtree.
		Strong<CXmlElement> pElement = Adopt(new CXmlElement(m_pInterface, m_pTree, static_cast<CElementChunk*>(pChild), this));
		pElement->UpdateCache();
		m_Children.push_back(pElement);
	}
}

// Gives this wrapper and, recursively, each cached child its own empty tree. They then stop
// pointing into nodes that Clear is about to delete, while scripts that still reference them keep
// valid objects.
void CXmlElement::Detach()
{
	// Replacing m_pTree drops this wrapper's share of the old tree.
	m_pTree = std::make_shared<CElementChunk>();
	m_pNode = m_pTree.get();
	m_pParent = nullptr;
	for (const Strong<CXmlElement>& pChild : m_Children)
		pChild->Detach();
	m_Children.clear();
}

// Detaches the wrappers before deleting the child chunks of this node, so no wrapper is left on a
// deleted node.
void CXmlElement::Clear()
{
	for (const Strong<CXmlElement>& pChild : m_Children)
		pChild->Detach();
	m_Children.clear();
	// Each child node takes itself out of the list as it goes.
	while (!m_pNode->m_Children.empty())
	{
		CChunk* pChild = m_pNode->m_Children.back();
		// A null entry cannot remove itself, so it is popped here to let the loop end.
		if (!pChild)
		{
			m_pNode->m_Children.pop_back();
			continue;
		}
		delete pChild;
	}
}

ReflectedClass* CXmlDocument::GetReflectedClass()
{
	return m_pInterface->m_pDocumentClass;
}

namespace {

// Every native function is registered with the interface as its user pointer.
CXmlInterface* InterfaceOf(void* pUser)
{
	return static_cast<CXmlInterface*>(pUser);
}

// Gives false when GetThis cannot produce an XmlElement from the call's 'this'; callers then
// return false at once.
bool GetElement(CNativeState* pState, void* pUser, CXmlElement** ppElement)
{
	return pState->GetThis(InterfaceOf(pUser)->m_pElementClass, ppElement);
}

// Backs new XmlElement(), returning a standalone element that owns an empty tree.
bool FunctionElementConstruct(CNativeState* pState, int32_t, void* pUser)
{
	Strong<CXmlElement> pElement = Adopt(new CXmlElement(InterfaceOf(pUser)));
	pState->ReturnObject(pElement);
	return true;
}

// Counts cached wrappers, so non-element chunks are not included in the number.
bool FunctionChildrenCount(CNativeState* pState, int32_t, void* pUser)
{
	CXmlElement* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->ReturnNumber(static_cast<int32_t>(pElement->GetChildren().size()));
	return true;
}

bool FunctionChildren(CNativeState* pState, int32_t, void* pUser)
{
	CXmlElement* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	// The array is sized up front and filled with the wrapper objects the cache holds.
	Strong<CArgumentArray> pChildren = Adopt(new CArgumentArray(pElement->GetChildren().size()));
	for (const Strong<CXmlElement>& pChild : pElement->GetChildren())
		pChildren->AddObject(pChild);
	pState->Return(pChildren);
	return true;
}

bool FunctionParent(CNativeState* pState, int32_t, void* pUser)
{
	CXmlElement* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	// Root elements and detached elements have no parent, so they give null.
	if (CXmlElement* pParent = pElement->GetParent())
		pState->ReturnObject(pParent);
	else
		pState->ReturnNull();
	return true;
}

bool FunctionName(CNativeState* pState, int32_t, void* pUser)
{
	CXmlElement* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	const std::string& strName = pElement->GetNode()->m_strName;
	pState->ReturnString(strName.data(), strName.size());
	return true;
}

bool FunctionText(CNativeState* pState, int32_t, void* pUser)
{
	CXmlElement* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->Return(&pElement->GetNode()->m_Text);
	return true;
}

bool FunctionAttributes(CNativeState* pState, int32_t, void* pUser)
{
	CXmlElement* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	pState->Return(&pElement->GetNode()->m_Attributes);
	return true;
}

bool FunctionClear(CNativeState* pState, int32_t, void* pUser)
{
	CXmlElement* pElement;
	if (!GetElement(pState, pUser, &pElement))
		return false;
	// Removes the element's children; wrappers that scripts already hold are detached rather than
	// destroyed.
	pElement->Clear();
	return true;
}

// The attribute's text; a missing or non-text attribute raises the script error.
const char* GetAttribute(CNativeState* pState, void* pUser)
{
	CXmlElement* pElement;
	const char* szName = nullptr;
	if (!GetElement(pState, pUser, &pElement) || !(szName = pState->CheckString(0)))
		return nullptr;
	CArgument* pValue = pElement->GetNode()->m_Attributes.Get(szName);
	const char* szValue = pValue && pValue->IsString() ? pValue->ToString() : nullptr;
	if (!szValue)
		pState->Error("attribute %s doesn't exist", szName);
	return szValue;
}

// A null from GetAttribute means the error was already raised, so only false is returned here.
bool FunctionGetString(CNativeState* pState, int32_t, void* pUser)
{
	const char* szValue = GetAttribute(pState, pUser);
	if (!szValue)
		return false;
	pState->ReturnString(szValue);
	return true;
}

bool FunctionGetBool(CNativeState* pState, int32_t, void* pUser)
{
	const char* szValue = GetAttribute(pState, pUser);
	if (!szValue)
		return false;
	// Only the exact texts true, 1, false and 0 are accepted. The comparison is case-sensitive, so
	// "True" falls to the error branch.
	if (std::strcmp(szValue, "true") == 0 || std::strcmp(szValue, "1") == 0)
		pState->ReturnBoolean(true);
	else if (std::strcmp(szValue, "false") == 0 || std::strcmp(szValue, "0") == 0)
		pState->ReturnBoolean(false);
	else
		return pState->Error("attribute %s doesn't exist", pState->CheckString(0));
	return true;
}

bool FunctionGetInteger(CNativeState* pState, int32_t, void* pUser)
{
	const char* szValue = GetAttribute(pState, pUser);
	if (!szValue)
		return false;
	// strtol reads a leading base-10 number and stops at the first other character, so "12px"
	// gives 12 and "abc" gives 0.
	pState->ReturnNumber(static_cast<int64_t>(std::strtol(szValue, nullptr, 10)));
	return true;
}

bool FunctionGetFloat(CNativeState* pState, int32_t, void* pUser)
{
	const char* szValue = GetAttribute(pState, pUser);
	if (!szValue)
		return false;
	// strtod parses as a double and the result is narrowed to float; text that does not parse
	// gives 0.
	pState->ReturnNumber(static_cast<float>(std::strtod(szValue, nullptr)));
	return true;
}

// Backs new XmlDocument(); the document starts with no root, so rootElement stays null until a
// load succeeds.
bool FunctionDocumentConstruct(CNativeState* pState, int32_t, void* pUser)
{
	Strong<CXmlDocument> pDocument = Adopt(new CXmlDocument(InterfaceOf(pUser)));
	pState->ReturnObject(pDocument);
	return true;
}

bool FunctionRootElement(CNativeState* pState, int32_t, void* pUser)
{
	CXmlDocument* pDocument;
	if (!pState->GetThis(InterfaceOf(pUser)->m_pDocumentClass, &pDocument))
		return false;
	// m_pRoot is set only by a successful load.
	if (pDocument->m_pRoot)
		pState->ReturnObject(pDocument->m_pRoot);
	else
		pState->ReturnNull();
	return true;
}

// Parses a stream into a new tree. A parse failure returns false to the script without raising an
// error and keeps any earlier root. Success replaces the root, and the old tree is released once
// no wrapper of it remains.
bool FunctionLoad(CNativeState* pState, int32_t, void* pUser)
{
	CXmlDocument* pDocument;
	if (!pState->GetThis(InterfaceOf(pUser)->m_pDocumentClass, &pDocument))
		return false;
	Stream* pStream = pState->CheckStream(0);
	if (!pStream)
		return false;
	std::shared_ptr<CElementChunk> pTree(CElementChunk::Load(pStream));
	if (!pTree)
	{
		pState->ReturnBoolean(false);
		return true;
	}
	// The raw node pointer is read before the move, because pTree is empty afterwards.
	CElementChunk* pNode = pTree.get();
	pDocument->m_pRoot = Adopt(new CXmlElement(pDocument->m_pInterface, std::move(pTree), pNode, nullptr));
	// Builds the child wrappers once; later reads by scripts use this cache.
	pDocument->m_pRoot->UpdateCache();
	pState->ReturnBoolean(true);
	return true;
}

}

// Registers both classes in the global namespace and keeps the class pointers that
// GetReflectedClass and the 'this' checks use. Each signature starts with t for 'this', and the
// letters after it match the arguments each function checks: a string name for the attribute
// getters and a stream for load.
CXmlInterface::CXmlInterface(CScripting* pScripting)
{
	ReflectedNamespace* pGlobal = pScripting->GetGlobal();
	ReflectedClass* pElement = m_pElementClass = pGlobal->NewClass("XmlElement", nullptr)->Doc("One element of an XML document");
	pElement->RegisterConstructor("t", FunctionElementConstruct, this)->Doc("", "An empty element");
	// No setter is passed for any property.
	pElement->AddProperty(this, "childrenCount", ARGUMENT_INTEGER, FunctionChildrenCount, nullptr)->Doc("How many children it has");
	pElement->AddProperty(this, "children", ARGUMENT_ARRAY, FunctionChildren, nullptr)->Doc("Its children", "XmlElement[]");
	pElement->AddProperty(this, "parent", ARGUMENT_OBJECT, FunctionParent, nullptr)->Doc("Its parent, or null", "XmlElement?");
	pElement->AddProperty(this, "name", ARGUMENT_STRING, FunctionName, nullptr)->Doc("Its tag name");
	pElement->AddProperty(this, "text", ARGUMENT_STRING, FunctionText, nullptr)->Doc("Its text");
	pElement->AddProperty(this, "attributes", ARGUMENT_MAP, FunctionAttributes, nullptr)->Doc("Its attributes by name");
	pElement->RegisterFunction("clear", "t", FunctionClear, this)->Doc("", "", "Removes its children and attributes");
	pElement->RegisterFunction("getStringAttribute", "ts", FunctionGetString, this)->Doc("name", "string", "An attribute as text");
	pElement->RegisterFunction("getBoolAttribute", "ts", FunctionGetBool, this)->Doc("name", "bool", "An attribute as a bool");
	pElement->RegisterFunction("getIntegerAttribute", "ts", FunctionGetInteger, this)->Doc("name", "int", "An attribute as a whole number");
	pElement->RegisterFunction("getFloatAttribute", "ts", FunctionGetFloat, this)->Doc("name", "float", "An attribute as a number");

	ReflectedClass* pDocument = m_pDocumentClass = pGlobal->NewClass("XmlDocument", nullptr)->Doc("An XML document read from a stream");
	pDocument->RegisterConstructor("t", FunctionDocumentConstruct, this)->Doc("", "An empty document, for load");
	pDocument->AddProperty(this, "rootElement", ARGUMENT_OBJECT, FunctionRootElement, nullptr)->Doc("The root element, or null", "XmlElement?");
	pDocument->RegisterFunction("load", "tx", FunctionLoad, this)->Doc("stream: Stream", "bool", "Reads the document from a stream", "const doc = new XmlDocument(); doc.load(openFile(\"settings.xml\"));");
}

}
