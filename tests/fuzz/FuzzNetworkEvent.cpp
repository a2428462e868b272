// Network events (message 10) with any name and any argument list, from a joined client, to a
// server whose handlers take the arguments apart: a native one clones, converts and writes back
// every value and looks at its objects; handlers in JavaScript, Lua and Squirrel (the resource in
// resources/fuzzevents) compute with the values, keep them as data, read them back and echo them.
#include "FuzzServerFixture.h"
#include "Multiplayer/NetworkHandlers.h"

#include "Engine/Scripting.h"

using namespace FuzzServer;

namespace {

// Stands in for a script function: walks what it is given the way engine conversions do.
class CWalkingFunction : public CFunction
{
public:
	bool Call(const CArgumentArray* pArguments, CReturnValue* pResult) override
	{
		Strong<CArgument> pCopy;
		pCopy.New(pArguments->Clone());
		Strong<CUnlimitedStream> pOut = Adopt(new CUnlimitedStream());
		pCopy->Write(pOut);
		for (size_t i = 0; i < pArguments->GetArrayCount(); ++i)
		{
			CArgument* pValue = pArguments->GetAt(i);
			if (pValue->IsObject())
				Strong<CArgument>().New(Reflection::ToArgument(pValue->ToObject(), nullptr));
			size_t length = 0;
			if (pValue->IsString())
				pValue->ToString(&length);
			double d = 0;
			if (pValue->IsNumber())
				pValue->ToNumber(&d);
		}
		if (pResult)
			pResult->Add(pArguments->GetAt(0));
		return true;
	}
};

// Names the handlers answer to; the fuzzer finds them through the dictionary of the corpus.
const char* const g_rgNames[] = {"ping", "Hit", "data"};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	static tFixture* pFixture = [] {
		tFixture* p = new tFixture(MakeServerFolder({ASTREL_SOURCE_DIR "/tests/fuzz/resources/fuzzevents"}).c_str(),
			"<resources><resource src=\"fuzzevents\"/></resources>");
		// Three names in three languages: a script that failed to load would leave its engine unfuzzed.
		if (p->m_pServer->GetNetworkHandlers()->GetHandlerCount() != 9)
		{
			fprintf(stderr, "fuzzevents has not added its nine network handlers\n");
			abort();
		}
		for (const char* szName : g_rgNames)
			p->m_pServer->GetNetworkHandlers()->AddHandler(szName, std::make_unique<CScriptNetworkHandler>(Adopt(new CWalkingFunction())));
		return p;
	}();
	pFixture->m_Context.SetConsoleColours(false);
	// Ready, so the resource gives the client a player to keep data on.
	if (!pFixture->IsAdmitted(0))
	{
		pFixture->Admit(0);
		pFixture->Feed(0, 3, nullptr, 0);
	}
	pFixture->Feed(0, 10, pData, size);
	// What the scripts made of the input goes now: a collector finding a broken value finds it
	// with that input, and blocks kept only by collected objects are freed, not reported leaked.
	pFixture->m_pServer->GetScripting()->CollectGarbage();
	return 0;
}
