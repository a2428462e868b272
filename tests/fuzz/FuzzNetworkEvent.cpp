// Network events (message 10) with any name and any argument list, from an admitted client, to
// a server whose handlers take the arguments apart as a script engine would: every value is
// cloned, converted, written back and its objects looked at.
#include "FuzzServerFixture.h"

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
		tFixture* p = new tFixture();
		for (const char* szName : g_rgNames)
			p->m_pServer->GetNetworkHandlers()->AddHandler(szName, std::make_unique<CScriptNetworkHandler>(Adopt(new CWalkingFunction())));
		return p;
	}();
	pFixture->m_Context.SetConsoleColours(false);
	pFixture->Admit(0);
	pFixture->Feed(0, 10, pData, size);
	return 0;
}
