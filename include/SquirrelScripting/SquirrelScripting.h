// The Squirrel engine behind the scripting facade: one machine, one root and constant table per
// resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Engine/Scripting.h"

namespace Astrel3D {

class CSqEngine;

class CSqScripting : public CScriptingVM
{
public:
	static constexpr const char* ENGINE_NAME = "Squirrel";
	// Kind 2 is a wire value clients know Squirrel scripts by, never renumbered. The 256 MiB are
	// for all resources together: a script that builds past them fails with "not enough memory".
	static constexpr tScriptLanguage LANGUAGE = {"squirrel", ENGINE_NAME, 2, 5000, 256u * 1024 * 1024};

	explicit CSqScripting(CScripting* pScripting);
	~CSqScripting() override;

	bool DefineClasses() override;
	void Shutdown() override;
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* szName) override;
	uint64_t GetMemoryUsed() const override;
	void MeasureMemory() override;

	void SetTimeLimit(uint32_t uiMilliseconds) override;
	bool GetCallerLocation(void* pFrame, tScriptLocation& location) const override;
	void SetMemoryLimit(size_t bytes);
	CSqEngine* GetEngine() const { return m_pEngine.get(); }

private:
	std::unique_ptr<CSqEngine> m_pEngine;
};

}
