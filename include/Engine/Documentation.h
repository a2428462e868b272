// The script API written out for script authors: four XML files and one HTML page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Astrel3D {

class ReflectedNamespace;

// What the documentation lists beside the reflected tree.
struct tDocumentationExtras
{
	struct tDefine
	{
		std::string m_strName;
		uint32_t m_uiValue;
		bool m_bSigned;
	};
	struct tEventType
	{
		std::string m_strName;
		std::string m_strDescription;
		uint32_t m_uiHash;
		// -1 when the event does not fix its argument count.
		int32_t m_iArguments;
		bool m_bCanPreventDefault;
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

// Each file's whole text.
std::string WriteAPI(const ReflectedNamespace& global);
std::string WriteDefines(const tDocumentationExtras& extras);
std::string WriteEventTypes(const tDocumentationExtras& extras);
std::string WriteCommands(const tDocumentationExtras& extras);
// One self-contained page of everything above.
std::string WriteHTML(const ReflectedNamespace& global, const tDocumentationExtras& extras);
// A mask as a readable parameter list: "sc|b" gives "(string name, function, [bool])"-like text.
std::string DescribeMask(const char* szMask);

// Writes Documentation.xml, Defines.xml, EventTypes.xml, Commands.xml and Documentation.html
// into the folder (made if missing); false when a file cannot be written.
bool Dump(const char* szFolder, const ReflectedNamespace& global, const tDocumentationExtras& extras);

}

}
