/*
 * Watches host files for changes through one inotify descriptor and gathers the changes into
 * batches per key. Watch splits each path into folder and name, shares one folder watch among all
 * keys and names in that folder, and records which watches each key uses; Unwatch undoes this and
 * removes a folder's watch once no name is left in it. Poll reads every queued event without
 * blocking, turns each event on a watched name into a pending change for every key watching it,
 * and returns a key's batch once it has been quiet for SETTLE_MS or its first change is
 * LONGEST_WAIT_MS old.
 */
#include "Scripting/ResourceWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Astrel3D {

namespace {

// Writes finished, files renamed in or out, files deleted; the folder itself going away.
constexpr uint32_t WATCH_MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_DELETE_SELF | IN_ONLYDIR;

void SplitPath(const std::string& strPath, std::string& strFolder, std::string& strName)
{
	size_t slash = strPath.rfind('/');
	// "textures/a.png" gives folder "textures" and name "a.png", "a.png" gives ".", and "/a.png"
	// gives "/"; a path ending in '/' gives an empty name, which Watch skips.
	strFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : strPath.substr(0, slash);
	strName = slash == std::string::npos ? strPath : strPath.substr(slash + 1);
}

}

CResourceWatcher::CResourceWatcher()
{
	// Non-blocking so Poll's read loop ends once the queue is empty; on failure the message is
	// kept and every Watch returns it.
	m_iFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (m_iFd < 0)
		m_strError = std::strerror(errno);
}

CResourceWatcher::~CResourceWatcher()
{
	if (m_iFd >= 0)
		close(m_iFd);
}

bool CResourceWatcher::Watch(const std::string& strKey, const std::vector<tFile>& files, std::string& strError)
{
	// Watching a key again replaces its earlier set rather than adding to it, and also drops its
	// pending batch.
	Unwatch(strKey);
	if (m_iFd < 0)
	{
		strError = m_strError;
		return false;
	}
	std::vector<int>& watches = m_Keys[strKey];
	bool bAll = true;
	for (const tFile& file : files)
	{
		std::string strFolder, strName;
		SplitPath(file.m_strHostPath, strFolder, strName);
		if (strName.empty())
			continue;
		// Matches by path text only; a second spelling of a known folder misses here, and inotify
		// then hands back the existing descriptor, which keeps its first path below.
		auto known = std::find_if(m_Folders.begin(), m_Folders.end(), [&](const auto& entry) { return entry.second.m_strPath == strFolder; });
		int iWatch;
		if (known != m_Folders.end())
			iWatch = known->first;
		else
		{
			// The cap applies only to new folders: the file is skipped, strError keeps the last
			// failure, and the remaining files are still tried.
			if (m_Folders.size() >= MAX_FOLDERS)
			{
				strError = strFolder + ": at most " + std::to_string(MAX_FOLDERS) + " folders are watched";
				bAll = false;
				continue;
			}
			iWatch = inotify_add_watch(m_iFd, strFolder.c_str(), WATCH_MASK);
			if (iWatch < 0)
			{
				strError = strFolder + ": " + std::strerror(errno);
				bAll = false;
				continue;
			}
			// A folder reached by two spellings is one watch.
			tFolder& folder = m_Folders[iWatch];
			if (folder.m_strPath.empty())
				folder.m_strPath = strFolder;
		}
		// Each name holds (key, file name) pairs without duplicates, so one event reports a file
		// once per key.
		auto& watchers = m_Folders[iWatch].m_Names[strName];
		if (std::find(watchers.begin(), watchers.end(), std::make_pair(strKey, file.m_strName)) == watchers.end())
			watchers.emplace_back(strKey, file.m_strName);
		if (std::find(watches.begin(), watches.end(), iWatch) == watches.end())
			watches.push_back(iWatch);
	}
	return bAll;
}

void CResourceWatcher::Unwatch(const std::string& strKey)
{
	m_Pending.erase(strKey);
	auto it = m_Keys.find(strKey);
	if (it == m_Keys.end())
		return;
	for (int iWatch : it->second)
	{
		auto folder = m_Folders.find(iWatch);
		if (folder == m_Folders.end())
			continue;
		auto& names = folder->second.m_Names;
		for (auto name = names.begin(); name != names.end();)
		{
			auto& watchers = name->second;
			watchers.erase(std::remove_if(watchers.begin(), watchers.end(), [&](const auto& watcher) { return watcher.first == strKey; }),
				watchers.end());
			name = watchers.empty() ? names.erase(name) : std::next(name);
		}
		// A folder left with no names loses its kernel watch as well as its entry.
		if (names.empty())
		{
			inotify_rm_watch(m_iFd, iWatch);
			m_Folders.erase(folder);
		}
	}
	m_Keys.erase(it);
}

// Forgets a watch the kernel has already ended, without calling inotify_rm_watch, and takes its
// descriptor out of every key's list so Unwatch skips it.
void CResourceWatcher::DropFolder(int iWatch)
{
	m_Folders.erase(iWatch);
	for (auto& key : m_Keys)
		key.second.erase(std::remove(key.second.begin(), key.second.end(), iWatch), key.second.end());
}

// The first time is set only when a batch starts and the last time on every change; each file name
// is kept once.
void CResourceWatcher::Changed(const std::string& strKey, const std::string& strName, uint64_t ullNowMs)
{
	tPending& pending = m_Pending[strKey];
	if (pending.m_Files.empty())
		pending.m_ullFirst = ullNowMs;
	pending.m_ullLast = ullNowMs;
	if (std::find(pending.m_Files.begin(), pending.m_Files.end(), strName) == pending.m_Files.end())
		pending.m_Files.push_back(strName);
}

std::vector<CResourceWatcher::tChange> CResourceWatcher::Poll(uint64_t ullNowMs)
{
	if (m_iFd >= 0)
	{
		alignas(struct inotify_event) char buffer[16384];
		ssize_t length;
		while ((length = read(m_iFd, buffer, sizeof(buffer))) > 0)
		{
			for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(struct inotify_event)) <= length;)
			{
				const struct inotify_event* pEvent = reinterpret_cast<const struct inotify_event*>(buffer + offset);
				// Events vary in length: each header is followed by len bytes of name, so the
				// offset advances by both.
				offset += static_cast<ssize_t>(sizeof(struct inotify_event) + pEvent->len);
				if (pEvent->mask & IN_IGNORED)
				{
					// The folder is gone (or was unwatched): its watch is no more.
					DropFolder(pEvent->wd);
					continue;
				}
				auto folder = m_Folders.find(pEvent->wd);
				if (folder == m_Folders.end() || pEvent->len == 0)
					continue;
				auto name = folder->second.m_Names.find(pEvent->name);
				if (name == folder->second.m_Names.end())
					continue;
				for (const auto& watcher : name->second)
					Changed(watcher.first, watcher.second, ullNowMs);
			}
		}
	}
	std::vector<tChange> settled;
	for (auto it = m_Pending.begin(); it != m_Pending.end();)
	{
		const tPending& pending = it->second;
		// A file saved every few milliseconds keeps m_ullLast fresh; the LONGEST_WAIT_MS test
		// still releases its batch.
		if (ullNowMs - pending.m_ullLast >= SETTLE_MS || ullNowMs - pending.m_ullFirst >= LONGEST_WAIT_MS)
		{
			settled.push_back({it->first, pending.m_Files});
			it = m_Pending.erase(it);
		}
		else
			++it;
	}
	return settled;
}

}
