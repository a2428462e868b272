// The script API written out for script authors: four XML files and one HTML page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Astrel3D {

class ReflectedNamespace;
class ReflectedProperty;

// What the documentation lists beside the reflected tree.
struct tDocumentationExtras
{
	struct tDefine
	{
		std::string m_strName;
		uint32_t m_uiValue;
		bool m_bSigned;
		// What the constant belongs to ("Element types", an enum of the game's header).
		std::string m_strGroup;
	};
	struct tEventType
	{
		std::string m_strName;
		std::string m_strDescription;
		uint32_t m_uiHash;
		// -1 when the event does not fix its argument count.
		int32_t m_iArguments;
		bool m_bCanPreventDefault;
		// The handler's arguments after the event object, "name: Type, ..."; empty for a
		// script's own event.
		std::string m_strParameters;
		bool m_bAddedByScript = false;
	};
	struct tCommand
	{
		std::string m_strName;
		uint32_t m_uiHash;
	};
	std::vector<tDefine> m_Defines;
	std::vector<tEventType> m_EventTypes;
	std::vector<tCommand> m_Commands;
};

namespace Documentation {

// One argument of a documented function, constructor or event.
struct tParameter
{
	std::string m_strName;
	// A type of the vocabulary (see tReflectedDoc).
	std::string m_strType;
	bool m_bOptional = false;
	// Takes any number of values ("...name").
	bool m_bRest = false;
};

// The arguments written as "name: Type, name?: Type, ...name: Type", checked against the mask
// when one is given (null for constructors and events, whose types must all be written). False,
// with the reason, when they disagree or a type is missing or unknown.
bool ParseParameters(const std::string& strDoc, const char* szMask, const std::vector<std::string>& classes, std::vector<tParameter>& out,
	std::string* pError);
// Whether the text is a type of the vocabulary, given the class names.
bool IsKnownType(const std::string& strType, const std::vector<std::string>& classes);
// A property's type: the documented one, else the one its value tag says; empty when neither.
std::string PropertyType(const ReflectedProperty& property);
// Every class name in the tree.
std::vector<std::string> ClassNames(const ReflectedNamespace& global);
// Every registered entry that lacks its documentation or whose documentation does not fit it, one
// line each; entries made by native modules and by scripts are not the server's to document.
std::vector<std::string> FindGaps(const ReflectedNamespace& global, const tDocumentationExtras& extras);

// Each file's whole text.
std::string WriteAPI(const ReflectedNamespace& global);
std::string WriteDefines(const tDocumentationExtras& extras);
std::string WriteEventTypes(const tDocumentationExtras& extras);
std::string WriteCommands(const tDocumentationExtras& extras);
// One self-contained page of everything above, with a search box and examples.
std::string WriteHTML(const ReflectedNamespace& global, const tDocumentationExtras& extras);
// A TypeScript declaration file of the JavaScript API.
std::string WriteTypeScript(const ReflectedNamespace& global, const tDocumentationExtras& extras);
// Lua language-server annotations of the Lua API.
std::string WriteLua(const ReflectedNamespace& global, const tDocumentationExtras& extras);
// A mask as a readable parameter list: "sc|b" gives "(string, function, [bool])".
std::string DescribeMask(const char* szMask);

// Writes Documentation.xml, Defines.xml, EventTypes.xml, Commands.xml, Documentation.html,
// astrel.d.ts and astrel.lua into the folder (made if missing); false when a file cannot be written.
bool Dump(const char* szFolder, const ReflectedNamespace& global, const tDocumentationExtras& extras);

}

}
