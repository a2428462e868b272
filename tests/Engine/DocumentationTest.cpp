/*
 * Tests the generators that turn a reflected scripting API, plus extra tables of defines, event
 * types and commands, into XML and HTML documentation. BuildTree registers a small namespace, and
 * its expected XML is compared in full. Later tests attach documentation with Doc, check parameter
 * strings against argument masks, list undocumented items with FindGaps, and parse the HTML page
 * to read signatures back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <pugixml.hpp>

#include "Engine/Documentation.h"
#include "ScriptingTestSupport.h"

using namespace Astrel3D;
using namespace ScriptingTest;

namespace {

// Stub used for every function, getter and setter. What matters to the output is whether a slot
// holds it or nullptr.
bool Nothing(CNativeState*, int32_t, void*)
{
	return true;
}

// A small tree: a function, a property, a class with a derived class, a sub-namespace.
void BuildTree(ReflectedNamespace& global)
{
	global.RegisterFunction("spawn", "sc|b", Nothing);
	// With nullptr as the last callback, 'ticks' is written as ReadOnly. 'health' below is given
	// both callbacks and is not.
	global.AddProperty(nullptr, "ticks", ARGUMENT_INTEGER, Nothing, nullptr);
	ReflectedClass* pElement = global.NewClass("Element", nullptr);
	pElement->AddProperty(nullptr, "health", ARGUMENT_FLOAT, Nothing, Nothing);
	// The trailing true marks 'jump' as Obsolete in the output.
	pElement->RegisterFunction("jump", "txb", Nothing, nullptr, true);
	// Ped derives from Element, so the XML nests Ped's class inside Element's.
	ReflectedClass* pPed = global.NewClass("Ped", pElement);
	pPed->AddProperty(nullptr, "data", ARGUMENT_MAP, Nothing, nullptr);
	global.AddNamespace("module");
}

}

TEST(Documentation, TheXMLOfASmallTree)
{
	ReflectedNamespace global("global");
	BuildTree(global);
	std::string strXML = Documentation::WriteAPI(global);
	// RequiredArguments counts the mask letters before '|': 'sc|b' gives 2. In 'txb' the thiscall
	// 't' is not counted, which also gives 2. The map property 'data' has no Type attribute.
	const char* szExpected =
		"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
		"<Documentation>\n"
		"  <!--\n"
		"        Mask Values\n"
		"\n"
		"        b - bool\n"
		"        i - int32\n"
		"        f - float\n"
		"        s - string\n"
		"        c - function/callback\n"
		"        x - class/instance\n"
		"        z - vector2D\n"
		"        v - vector3D\n"
		"        t - thiscall\n"
		"        | - optional arguments\n"
		"        * - infinite arguments\n"
		"        . - any type\n"
		"    -->\n"
		"  <Namespace Name=\"global\">\n"
		"    <Property Name=\"ticks\" ReadOnly=\"true\" Obsolete=\"false\" Type=\"int\" />\n"
		"    <Function Name=\"spawn\" Mask=\"sc|b\" RequiredArguments=\"2\" Obsolete=\"false\" />\n"
		"    <Class Name=\"Element\">\n"
		"      <Property Name=\"health\" ReadOnly=\"false\" Obsolete=\"false\" Type=\"number\" />\n"
		"      <Function Name=\"jump\" Mask=\"txb\" RequiredArguments=\"2\" Obsolete=\"true\" />\n"
		"      <Class Name=\"Ped\">\n"
		"        <Property Name=\"data\" ReadOnly=\"true\" Obsolete=\"false\" />\n"
		"      </Class>\n"
		"    </Class>\n"
		"    <Namespace Name=\"module\" />\n"
		"  </Namespace>\n"
		"</Documentation>\n";
	EXPECT_EQ(strXML, szExpected);
	// The mask comment is exactly as long as script authors' tools expect.
	pugi::xml_document document;
	ASSERT_TRUE(document.load_string(strXML.c_str(), pugi::parse_default | pugi::parse_comments));
	// The first child of Documentation is the mask comment, and its text must be 301 characters
	// long.
	EXPECT_EQ(std::string(document.child("Documentation").first_child().value()).size(), 301u);
}

TEST(Documentation, TheOtherFiles)
{
	tDocumentationExtras extras;
	// With the third field false, the value prints unsigned as 4294967295. With it true, the same
	// bits print as -1.
	extras.m_Defines.push_back({"MAX", 0xFFFFFFFFu, false, ""});
	extras.m_Defines.push_back({"NONE", 0xFFFFFFFFu, true, ""});
	extras.m_EventTypes.push_back({"OnPlayerJoined", "A player joined", 0x1234u, 1, false, "", false});
	extras.m_EventTypes.push_back({"OnAnything", "", 7u, -1, true, "", true});
	extras.m_Commands.push_back({"say", 42u});
	pugi::xml_document defines, events, commands;
	ASSERT_TRUE(defines.load_string(Documentation::WriteDefines(extras).c_str()));
	EXPECT_STREQ(defines.child("Defines").first_child().attribute("Value").value(), "4294967295");
	EXPECT_STREQ(defines.child("Defines").last_child().attribute("Value").value(), "-1");
	ASSERT_TRUE(events.load_string(Documentation::WriteEventTypes(extras).c_str(), pugi::parse_default | pugi::parse_comments));
	// The description is written as a comment just before its EventType. An argument count of -1
	// leaves out the Arguments attribute.
	pugi::xml_node first = events.child("EventTypes").child("EventType");
	EXPECT_STREQ(first.attribute("Arguments").value(), "1");
	EXPECT_STREQ(first.attribute("CanPreventDefault").value(), "false");
	EXPECT_STREQ(first.previous_sibling().value(), "A player joined");
	EXPECT_TRUE(first.next_sibling("EventType").attribute("Arguments").empty()) << "no fixed count, no attribute";
	ASSERT_TRUE(commands.load_string(Documentation::WriteCommands(extras).c_str()));
	// The command's hash prints in decimal.
	EXPECT_STREQ(commands.child("Commands").child("Command").attribute("Hash").value(), "42");
}

TEST(Documentation, TheDocumentationIsNewAttributesAfterTheOriginalOnes)
{
	ReflectedNamespace global("global");
	BuildTree(global);
	// Doc takes the parameter names, the return type and the description. The generated attributes
	// follow the original ones, each name gets its type from the mask, and names after '|' are
	// marked optional with '?'.
	global.GetFunction("spawn")->Doc("name, callback, replace", "Element?", "Spawns");
	std::string strXML = Documentation::WriteAPI(global);
	EXPECT_NE(strXML.find("<Function Name=\"spawn\" Mask=\"sc|b\" RequiredArguments=\"2\" Obsolete=\"false\" Parameters=\"name: string, callback: function, "
						  "replace?: bool\" Returns=\"Element?\" Description=\"Spawns\" />"),
		std::string::npos)
		<< strXML;
}

TEST(Documentation, ParametersAreCheckedAgainstTheMask)
{
	const std::vector<std::string> classes = {"Element"};
	struct tCase
	{
		const char* m_szDoc;
		const char* m_szMask;
		bool m_bValid;
		const char* m_szNormalised;
	} const cases[] = {
		{"name, callback, replace", "sc|b", true, "name: string, callback: function, replace?: bool"},
		{"element: Element, ...rest: any", "tx*", true, "element: Element, ...rest: any"},
		{"element", "x", false, "an object's class must be named"},
		{"a, b", "s", false, "more names than arguments"},
		{"a", "ss", false, "fewer names than arguments"},
		{"a: Thing", "x", false, "an unknown class"},
		{"a: Element[]?", "x", true, "a: Element[]?"},
	};
	// Only the return value is checked. m_szNormalised holds the expected normal form for valid
	// cases and the reason for invalid ones, and is shown only when a check fails. 't' consumes no
	// name, 'x' needs a named, known class, and '*' takes a '...' rest name.
	for (const tCase& c : cases)
	{
		std::vector<Documentation::tParameter> parameters;
		std::string strWhy;
		EXPECT_EQ(Documentation::ParseParameters(c.m_szDoc, c.m_szMask, classes, parameters, &strWhy), c.m_bValid) << c.m_szDoc << ": " << c.m_szNormalised;
	}
}

TEST(Documentation, GapsNameWhatLacksDocumentation)
{
	ReflectedNamespace global("global");
	BuildTree(global);
	tDocumentationExtras extras;
	extras.m_EventTypes.push_back({"OnPlayerJoined", "A player joined", 1u, 1, false, "", false});
	std::vector<std::string> gaps = Documentation::FindGaps(global, extras);
	// has reads gaps by reference, so it sees the list after it is reassigned below.
	auto has = [&](const std::string& str) { return std::find(gaps.begin(), gaps.end(), str) != gaps.end(); };
	EXPECT_TRUE(has("function spawn: no description"));
	EXPECT_TRUE(has("property Element.health: no description"));
	EXPECT_TRUE(has("class Ped: no description"));
	EXPECT_TRUE(has("event OnPlayerJoined: 0 arguments documented, 1 passed"));
	global.GetFunction("spawn")->Doc("name, callback", "", "Spawns");
	gaps = Documentation::FindGaps(global, extras);
	// Once a description is present, a name list shorter than the mask is still reported.
	EXPECT_TRUE(has("function spawn: fewer parameter names than the mask \"sc|b\" has"));
}

TEST(Documentation, TheHTMLPageListsTheAPI)
{
	ReflectedNamespace global("global");
	BuildTree(global);
	global.GetFunction("spawn")->Doc("name, callback, replace", "Element", "Spawns <one>");
	tDocumentationExtras extras;
	extras.m_Defines.push_back({"VEHICLE_INFERNUS", 141u, false, "Models"});
	extras.m_EventTypes.push_back({"OnPlayerJoined", "A player joined", 1u, 1, true, "client: Element", false});
	std::string strHTML = Documentation::WriteHTML(global, extras);
	ASSERT_EQ(strHTML.rfind("<!DOCTYPE html>\n", 0), 0u);
	pugi::xml_document document;
	// The page after the doctype line must parse as XML, which shows it is well-formed.
	ASSERT_TRUE(document.load_string(strHTML.c_str() + strlen("<!DOCTYPE html>\n"))) << "the page is well-formed";
	auto signature = [&](const char* szName) {
		return std::string(document.select_node((std::string("//div[@data-name='") + szName + "']/div[@class='sig']").c_str()).node().child_value());
	};
	EXPECT_EQ(signature("spawn"), "spawn(name: string, callback: function, replace?: bool) \xE2\x86\x92 Element");
	// An event whose fifth field is true gets an 'event: CancellableEvent' parameter ahead of its
	// documented ones.
	EXPECT_EQ(signature("OnPlayerJoined"), "OnPlayerJoined(event: CancellableEvent, client: Element)");
	EXPECT_NE(strHTML.find("Spawns &lt;one&gt;"), std::string::npos) << "text is escaped, not markup";
	EXPECT_NE(strHTML.find("VEHICLE_INFERNUS = 141"), std::string::npos);
	// The marker text must not remain anywhere in the page.
	EXPECT_EQ(strHTML.find("SEARCH_SCRIPT"), std::string::npos) << "the script went in";
	// A derived class's heading names its base class.
	EXPECT_FALSE(document.select_node("//section[@id='class-Ped']/h2[text()='Class Ped extends Element']").node().empty());
}
